#pragma once

#include "platform/Bytes.h"
#include "security/PairedPeer.h"
#include "security/PeerAuthorizer.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace druvel::security {

// The list of paired devices, keyed by their raw public keys (compared as byte strings; a key of
// another length simply matches nothing).
class PairedPeerStore : public PeerAuthorizer {
public:
    // Every stored peer, sorted by pairedOrder. Never throws: an unreadable list reads as empty.
    virtual std::vector<PairedPeer> allPeers() = 0;
    // The peer with this key, or absent (also when the list cannot be read).
    virtual std::optional<PairedPeer> peer(ByteView publicKey) = 0;
    // Adds the peer, or replaces the whole record stored under its key. Checks the peer first
    // (validatePairedPeer). Throws PairedPeerStoreError or the storage's error; the list is then
    // unchanged.
    virtual void save(const PairedPeer& peer) = 0;
    // Removes the peer with this key, if there is one. Throws the storage's error; the list is then
    // unchanged.
    virtual void remove(ByteView publicKey) = 0;
};

// Orders map keys (raw public keys) and looks them up by view, without copying.
struct PublicKeyLess {
    using is_transparent = void;
    bool operator()(ByteView a, ByteView b) const noexcept {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
    }
};

} // namespace druvel::security
