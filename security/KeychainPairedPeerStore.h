#pragma once

#include "security/KeychainItemStorage.h"
#include "security/PairedPeerStore.h"

#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace druvel::security {

// The paired-device list kept in one keychain item as a compact JSON array of PairedPeer records,
// in pairedOrder.
//
// Nothing is read until the first operation. Once a load succeeds the store answers every query
// from memory and never reads the item again; each change rewrites the whole document, so records
// dropped while loading (a bad key, a wrong fingerprint) vanish at the next save or remove. A
// failed load leaves the store unloaded, so the next operation tries again: queries then answer
// "not authorised", the empty list or absent, while save and remove throw the load's error. A
// document that cannot be decoded is never overwritten.
//
// One lock is held across the load, the JSON coding and the keychain write of an operation, so
// operations never interleave and a failed write never leaves memory and the item apart.
class KeychainPairedPeerStore final : public PairedPeerStore {
public:
    static constexpr const char* defaultService = "com.druvel.paired-peers";
    static constexpr const char* defaultAccount = "peers-v1";

    KeychainPairedPeerStore(std::string service, std::string account, std::shared_ptr<KeychainItemStorage> storage);

    bool isAuthorized(ByteView publicKey) override;
    std::vector<PairedPeer> allPeers() override;
    std::optional<PairedPeer> peer(ByteView publicKey) override;
    void save(const PairedPeer& peer) override;
    void remove(ByteView publicKey) override;

    // "KeychainPairedPeerStore(service: <service>)", without the peers.
    std::string description() const;

private:
    using PeerMap = std::map<Bytes, PairedPeer, PublicKeyLess>;

    struct State {
        bool loaded = false;
        PeerMap peers;
    };

    // With the lock held: loads the list unless it is loaded. Throws the load's error.
    void ensureLoaded();
    // Decodes the stored document, dropping records with a bad key or a wrong fingerprint.
    PeerMap loadPeers();
    // Writes the whole list, sorted by pairedOrder.
    void persist(const PeerMap& peers);

    const std::shared_ptr<KeychainItemStorage> storage_;
    const std::string service_;
    const std::string account_;
    std::mutex lock_;
    State state_;
};

std::ostream& operator<<(std::ostream& out, const KeychainPairedPeerStore& store);

} // namespace druvel::security
