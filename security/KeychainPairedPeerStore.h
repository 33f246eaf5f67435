#pragma once

#include "platform/Date.h"
#include "platform/PendingNotice.h"
#include "security/KeychainItemStorage.h"
#include "security/PairedPeerStore.h"

#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace druvel::security {

// The paired-device list kept in one keychain item as a compact JSON array of PairedPeer records,
// in pairedOrder.
//
// Nothing is read until the first operation. Once a load succeeds the store answers every query
// from memory and never reads the item again; each change rewrites the whole document, so records
// dropped while loading (a bad key, a wrong fingerprint) vanish at the next save or remove. A
// failed load leaves the store unloaded, so the next operation tries again: queries then answer
// "not authorised", the empty list or absent, while save and remove throw the load's error.
//
// A document that cannot be decoded is never overwritten or lost: its bytes are kept in an item of
// their own beside it (account "<account>.unreadable-<UTC date>", with "-2", "-3", ... when that
// name is taken: an earlier copy is never replaced), the original item is removed, and the store
// goes on with an empty list, so that phones can pair again. The handler set with
// setUnreadableListHandler hears of it once, with the account of the copy. When the copy cannot be
// written the load fails with that keychain error and nothing is removed.
//
// One lock is held across the load, the JSON coding and the keychain write of an operation, so
// operations never interleave and a failed write never leaves memory and the item apart.
class KeychainPairedPeerStore final : public PairedPeerStore {
public:
    static constexpr const char* defaultService = "com.druvel.paired-peers";
    static constexpr const char* defaultAccount = "peers-v1";

    // Told the account under which an unreadable list was kept. Called without the store's lock,
    // on the thread of the operation that found the list; it must not throw.
    using UnreadableListHandler = std::function<void(const std::string& keptAs)>;

    KeychainPairedPeerStore(std::string service, std::string account, std::shared_ptr<KeychainItemStorage> storage,
                            std::function<platform::Date()> now = &platform::Date::now);

    // Sets the handler; a list that was set aside before it was set is reported to it at once.
    void setUnreadableListHandler(UnreadableListHandler handler);

    // The account of the copy of an unreadable list set aside on `day`: "<account>.unreadable-
    // <YYYY-MM-DD>" for the first attempt, then with "-2", "-3", ... appended.
    static std::string unreadableAccount(const std::string& account, platform::Date day, int attempt);

    bool isAuthorized(ByteView publicKey) override;
    std::vector<PairedPeer> allPeers() override;
    std::optional<PairedPeer> peer(ByteView publicKey) override;
    void save(const PairedPeer& peer) override;
    void remove(ByteView publicKey) override;

    // "KeychainPairedPeerStore(service: <service>)", without the peers.
    std::string description() const;

private:
    using PeerMap = std::map<Bytes, PairedPeer, PublicKeyLess>;
    using Notice = platform::PendingNotice<std::string>;

    struct State {
        bool loaded = false;
        PeerMap peers;
    };

    // With the lock held: loads the list unless it is loaded. Throws the load's error.
    void ensureLoaded();
    // Decodes the stored document, dropping records with a bad key or a wrong fingerprint. An
    // undecodable document is set aside and gives the empty map.
    PeerMap loadPeers();
    // Keeps the unreadable bytes under a new account and removes the original item; the account.
    std::string setAside(ByteView unreadable);
    // Writes the whole list, sorted by pairedOrder.
    void persist(const PeerMap& peers);

    const std::shared_ptr<KeychainItemStorage> storage_;
    const std::string service_;
    const std::string account_;
    const std::function<platform::Date()> now_;
    std::mutex lock_;
    State state_;
    Notice unreadable_;
};

std::ostream& operator<<(std::ostream& out, const KeychainPairedPeerStore& store);

} // namespace druvel::security
