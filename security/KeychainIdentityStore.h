#pragma once

#include "security/IdentityStore.h"
#include "security/KeychainItemStorage.h"
#include "security/StaticKeyPair.h"

#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace druvel::security {

// The device's identity kept in one keychain item: the 32 raw bytes of its X25519 private key, with
// nothing around them. The key is read, or created and stored, on first use and then kept in memory;
// calls after that never touch the keychain. A failed load caches nothing, so the next call tries
// again. A stored item that is not a valid key is never overwritten or deleted: every call fails with
// corruptStoredKey until the item is removed (resetIdentity does that).
//
// The cache lock is held across the whole load-or-create, so concurrent first calls in one process
// create at most one key. When another writer adds the item between our read and our add, the
// stored key wins over the one just generated.
class KeychainIdentityStore final : public IdentityStore {
public:
    static constexpr const char* defaultService = "com.druvel.identity";
    static constexpr const char* defaultAccount = "static-curve25519-v1";

    KeychainIdentityStore(std::string service, std::string account, std::shared_ptr<KeychainItemStorage> storage);

    // Derived from the key pair on every call; only the key pair is cached.
    DeviceIdentity identity() override;
    // A NoiseHandshakeFactory bound to the key pair.
    std::shared_ptr<HandshakeFactory> handshakeFactory() override;
    // The key pair itself, loaded or created as above.
    StaticKeyPair staticKeyPair();

    // Deletes the stored key and forgets the cached one, so that the next call creates a new
    // identity. When the delete fails, the error is thrown and the cached key is kept.
    void resetIdentity();

    // "KeychainIdentityStore(service: <service>)"; never a key.
    std::string description() const;

private:
    StaticKeyPair loadOrCreateKeyPair();
    // The pair of stored bytes (wiped afterwards), or corruptStoredKey.
    static StaticKeyPair decodePrivateKey(Bytes& stored);

    const std::shared_ptr<KeychainItemStorage> storage_;
    const std::string service_;
    const std::string account_;
    std::mutex cacheLock_;
    std::optional<StaticKeyPair> cached_;
};

std::ostream& operator<<(std::ostream& out, const KeychainIdentityStore& store);

} // namespace druvel::security
