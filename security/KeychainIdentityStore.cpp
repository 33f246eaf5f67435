#include "security/KeychainIdentityStore.h"

#include "security/Digests.h"
#include "security/IdentityStoreError.h"
#include "security/KeychainError.h"
#include "security/NoiseHandshakeFactory.h"
#include "security/SecItemApi.h"

#include <sodium.h>

#include <ostream>
#include <utility>

namespace druvel::security {

namespace {

// Wipes a copy of stored key bytes when it goes out of scope, whatever the outcome.
struct WipedBytes {
    std::optional<Bytes> bytes;
    ~WipedBytes() {
        if (bytes && !bytes->empty()) {
            sodium_memzero(bytes->data(), bytes->size());
        }
    }
};

DeviceIdentity identityOf(const StaticKeyPair& keyPair) {
    DeviceIdentity identity;
    identity.publicKey.rawRepresentation = keyPair.publicKey();
    identity.fingerprint.bytes = sha256(keyPair.publicKey());
    return identity;
}

} // namespace

KeychainIdentityStore::KeychainIdentityStore(std::string service, std::string account,
                                             std::shared_ptr<KeychainItemStorage> storage)
    : storage_(std::move(storage)), service_(std::move(service)), account_(std::move(account)) {}

DeviceIdentity KeychainIdentityStore::identity() { return identityOf(staticKeyPair()); }

std::shared_ptr<HandshakeFactory> KeychainIdentityStore::handshakeFactory() {
    return std::make_shared<NoiseHandshakeFactory>(staticKeyPair());
}

StaticKeyPair KeychainIdentityStore::staticKeyPair() {
    std::lock_guard lock(cacheLock_);
    if (!cached_) {
        cached_ = loadOrCreateKeyPair();
    }
    return *cached_;
}

StaticKeyPair KeychainIdentityStore::loadOrCreateKeyPair() {
    {
        WipedBytes stored{storage_->read(service_, account_)};
        if (stored.bytes) {
            return decodePrivateKey(*stored.bytes);
        }
    }
    StaticKeyPair created = StaticKeyPair::generate();
    try {
        storage_->add(service_, account_, created.privateKey().view());
        return created;
    } catch (const KeychainError& error) {
        if (error.errorCase() != KeychainError::Case::duplicateItem) {
            throw;
        }
    }
    // Another writer stored a key between our read and our add: theirs is the identity.
    WipedBytes stored{storage_->read(service_, account_)};
    if (!stored.bytes) {
        throw KeychainError::unexpectedStatus(secItemStatus::itemNotFound);
    }
    return decodePrivateKey(*stored.bytes);
}

StaticKeyPair KeychainIdentityStore::decodePrivateKey(Bytes& stored) {
    std::optional<StaticKeyPair> keyPair = StaticKeyPair::fromPrivateKey(stored);
    if (!keyPair) {
        throw IdentityStoreError::corruptStoredKey();
    }
    return std::move(*keyPair);
}

void KeychainIdentityStore::resetIdentity() {
    std::lock_guard lock(cacheLock_);
    storage_->deleteItem(service_, account_);
    cached_.reset();
}

std::string KeychainIdentityStore::description() const { return "KeychainIdentityStore(service: " + service_ + ")"; }

std::ostream& operator<<(std::ostream& out, const KeychainIdentityStore& store) { return out << store.description(); }

} // namespace druvel::security
