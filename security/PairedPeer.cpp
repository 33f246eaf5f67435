#include "security/PairedPeer.h"

#include "security/Digests.h"
#include "security/PairedPeerStoreError.h"

#include <algorithm>
#include <cmath>

namespace druvel::security {

void PairedPeer::encodeJson(platform::JsonWriter& json) const {
    json.beginObject()
        .field("publicKey", publicKey)
        .field("fingerprint", fingerprint)
        .field("name", name)
        .field("pairedAt", pairedAt)
        .fieldIfPresent("lastSeen", lastSeen)
        .endObject();
}

PairedPeer PairedPeer::decodeJson(const platform::JsonReader& json) {
    PairedPeer peer;
    peer.publicKey = json.required<protocol::StaticPublicKey>("publicKey");
    peer.fingerprint = json.required<protocol::DeviceFingerprint>("fingerprint");
    peer.name = json.required<std::string>("name");
    peer.pairedAt = json.required<platform::Date>("pairedAt");
    peer.lastSeen = json.optional<platform::Date>("lastSeen");
    return peer;
}

bool pairedOrder(const PairedPeer& a, const PairedPeer& b) {
    const double x = a.pairedAt.sinceReferenceDate;
    const double y = b.pairedAt.sinceReferenceDate;
    const bool xIsNaN = std::isnan(x);
    const bool yIsNaN = std::isnan(y);
    if (xIsNaN != yIsNaN) {
        return yIsNaN;
    }
    if (!xIsNaN && x != y) {
        return x < y;
    }
    // Comparing the bytes orders exactly as comparing their lowercase hex texts would.
    const Bytes& left = a.fingerprint.bytes;
    const Bytes& right = b.fingerprint.bytes;
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
}

void validatePairedPeer(const PairedPeer& peer) {
    if (!isValidStaticPublicKey(peer.publicKey.rawRepresentation)) {
        throw PairedPeerStoreError::invalidPublicKey();
    }
    if (sha256(peer.publicKey.rawRepresentation) != peer.fingerprint.bytes) {
        throw PairedPeerStoreError::fingerprintMismatch();
    }
}

} // namespace druvel::security

std::size_t std::hash<druvel::security::PairedPeer>::operator()(const druvel::security::PairedPeer& peer) const noexcept {
    std::size_t seed = std::hash<druvel::protocol::StaticPublicKey>{}(peer.publicKey);
    const auto mix = [&seed](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
    mix(std::hash<druvel::protocol::DeviceFingerprint>{}(peer.fingerprint));
    mix(std::hash<std::string>{}(peer.name));
    mix(std::hash<druvel::platform::Date>{}(peer.pairedAt));
    mix(peer.lastSeen ? std::hash<druvel::platform::Date>{}(*peer.lastSeen) : 0x5eed);
    return seed;
}
