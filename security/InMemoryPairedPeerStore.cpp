#include "security/InMemoryPairedPeerStore.h"

#include <algorithm>

namespace druvel::security {

InMemoryPairedPeerStore::InMemoryPairedPeerStore(std::vector<PairedPeer> initial) {
    for (PairedPeer& peer : initial) {
        Bytes key = peer.publicKey.rawRepresentation;
        peers_.insert_or_assign(std::move(key), std::move(peer));
    }
}

bool InMemoryPairedPeerStore::isAuthorized(ByteView publicKey) {
    std::lock_guard lock(lock_);
    return peers_.find(publicKey) != peers_.end();
}

std::vector<PairedPeer> InMemoryPairedPeerStore::allPeers() {
    std::vector<PairedPeer> list;
    {
        std::lock_guard lock(lock_);
        list.reserve(peers_.size());
        for (const auto& [key, peer] : peers_) {
            list.push_back(peer);
        }
    }
    std::sort(list.begin(), list.end(), pairedOrder);
    return list;
}

std::optional<PairedPeer> InMemoryPairedPeerStore::peer(ByteView publicKey) {
    std::lock_guard lock(lock_);
    const auto found = peers_.find(publicKey);
    if (found == peers_.end()) {
        return std::nullopt;
    }
    return found->second;
}

void InMemoryPairedPeerStore::save(const PairedPeer& peer) {
    validatePairedPeer(peer);
    std::lock_guard lock(lock_);
    peers_.insert_or_assign(peer.publicKey.rawRepresentation, peer);
}

void InMemoryPairedPeerStore::remove(ByteView publicKey) {
    std::lock_guard lock(lock_);
    const auto found = peers_.find(publicKey);
    if (found != peers_.end()) {
        peers_.erase(found);
    }
}

} // namespace druvel::security
