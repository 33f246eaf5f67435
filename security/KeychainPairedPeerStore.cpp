#include "security/KeychainPairedPeerStore.h"

#include "platform/JsonDecodingError.h"
#include "platform/JsonReader.h"
#include "platform/JsonWriter.h"
#include "security/Digests.h"
#include "security/KeychainError.h"
#include "security/PairedPeerStoreError.h"

#include <algorithm>
#include <ostream>
#include <utility>

namespace druvel::security {

namespace {

std::vector<PairedPeer> sortedPeers(const std::map<Bytes, PairedPeer, PublicKeyLess>& peers) {
    std::vector<PairedPeer> list;
    list.reserve(peers.size());
    for (const auto& [key, peer] : peers) {
        list.push_back(peer);
    }
    std::sort(list.begin(), list.end(), pairedOrder);
    return list;
}

} // namespace

KeychainPairedPeerStore::KeychainPairedPeerStore(std::string service, std::string account,
                                                 std::shared_ptr<KeychainItemStorage> storage)
    : storage_(std::move(storage)), service_(std::move(service)), account_(std::move(account)) {}

bool KeychainPairedPeerStore::isAuthorized(ByteView publicKey) {
    std::lock_guard lock(lock_);
    try {
        ensureLoaded();
    } catch (const KeychainError&) {
        return false;
    } catch (const PairedPeerStoreError&) {
        return false;
    }
    return state_.peers.find(publicKey) != state_.peers.end();
}

std::vector<PairedPeer> KeychainPairedPeerStore::allPeers() {
    std::lock_guard lock(lock_);
    try {
        ensureLoaded();
    } catch (const KeychainError&) {
        return {};
    } catch (const PairedPeerStoreError&) {
        return {};
    }
    return sortedPeers(state_.peers);
}

std::optional<PairedPeer> KeychainPairedPeerStore::peer(ByteView publicKey) {
    std::lock_guard lock(lock_);
    try {
        ensureLoaded();
    } catch (const KeychainError&) {
        return std::nullopt;
    } catch (const PairedPeerStoreError&) {
        return std::nullopt;
    }
    const auto found = state_.peers.find(publicKey);
    if (found == state_.peers.end()) {
        return std::nullopt;
    }
    return found->second;
}

void KeychainPairedPeerStore::save(const PairedPeer& peer) {
    validatePairedPeer(peer);
    std::lock_guard lock(lock_);
    ensureLoaded();
    PeerMap candidate = state_.peers;
    candidate.insert_or_assign(peer.publicKey.rawRepresentation, peer);
    persist(candidate);
    state_.peers = std::move(candidate);
}

void KeychainPairedPeerStore::remove(ByteView publicKey) {
    std::lock_guard lock(lock_);
    ensureLoaded();
    const auto found = state_.peers.find(publicKey);
    if (found == state_.peers.end()) {
        return;
    }
    PeerMap candidate = state_.peers;
    candidate.erase(found->first);
    persist(candidate);
    state_.peers = std::move(candidate);
}

void KeychainPairedPeerStore::ensureLoaded() {
    if (state_.loaded) {
        return;
    }
    state_.peers = loadPeers();
    state_.loaded = true;
}

KeychainPairedPeerStore::PeerMap KeychainPairedPeerStore::loadPeers() {
    const std::optional<Bytes> stored = storage_->read(service_, account_);
    if (!stored) {
        return {};
    }
    std::vector<PairedPeer> decoded;
    try {
        const nlohmann::json document = platform::parseJson(ByteView(*stored));
        decoded = platform::JsonReader(document).decodeArray<PairedPeer>();
    } catch (const platform::JsonDecodingError&) {
        throw PairedPeerStoreError::corruptStoredData();
    } catch (const nlohmann::json::exception&) {
        throw PairedPeerStoreError::corruptStoredData();
    }
    PeerMap peers;
    for (PairedPeer& peer : decoded) {
        const Bytes& key = peer.publicKey.rawRepresentation;
        if (!isValidStaticPublicKey(key) || sha256(key) != peer.fingerprint.bytes) {
            continue;
        }
        Bytes mapKey = key;
        peers.insert_or_assign(std::move(mapKey), std::move(peer));
    }
    return peers;
}

void KeychainPairedPeerStore::persist(const PeerMap& peers) {
    platform::JsonWriter json;
    json.value(sortedPeers(peers));
    const std::string document = json.take();
    storage_->upsert(service_, account_,
                     ByteView(reinterpret_cast<const std::uint8_t*>(document.data()), document.size()));
}

std::string KeychainPairedPeerStore::description() const {
    return "KeychainPairedPeerStore(service: " + service_ + ")";
}

std::ostream& operator<<(std::ostream& out, const KeychainPairedPeerStore& store) { return out << store.description(); }

} // namespace druvel::security
