#include "security/SecItemKeychainStorage.h"

#include "security/KeychainError.h"

#include <sodium.h>

#include <utility>

namespace druvel::security {

namespace {

// The copy of the item's bytes made for a call is wiped when the call returns or throws.
struct WipeOnExit {
    std::optional<Bytes>& bytes;
    ~WipeOnExit() {
        if (bytes && !bytes->empty()) {
            sodium_memzero(bytes->data(), bytes->size());
        }
    }
};

} // namespace

SecItemKeychainStorage::SecItemKeychainStorage(std::shared_ptr<SecItemApi> api, Mode mode,
                                               std::optional<std::string> accessGroup)
    : api_(std::move(api)), accessGroup_(std::move(accessGroup)), resolvedMode_(mode) {}

SecItemKeychainStorage::Mode SecItemKeychainStorage::currentMode() const {
    std::lock_guard lock(modeLock_);
    return resolvedMode_;
}

SecItemKeychainStorage::Mode SecItemKeychainStorage::resolveMode() {
    // Held across the probe, so that concurrent first operations wait for one probe.
    std::lock_guard lock(modeLock_);
    if (resolvedMode_ != Mode::automatic) {
        return resolvedMode_;
    }
    SecItemQuery probe;
    probe.service = probeService;
    probe.account = probeAccount;
    probe.useDataProtectionKeychain = true;
    const std::int32_t status = api_->deleteItem(probe);
    resolvedMode_ = status == secItemStatus::missingEntitlement ? Mode::legacyFileBased : Mode::dataProtection;
    return resolvedMode_;
}

SecItemQuery SecItemKeychainStorage::baseQuery(const std::string& service, const std::string& account,
                                               Mode mode) const {
    SecItemQuery query;
    query.itemClass = SecItemClass::genericPassword;
    query.service = service;
    query.account = account;
    query.synchronizable = false;
    if (mode == Mode::dataProtection) {
        query.useDataProtectionKeychain = true;
        query.accessGroup = accessGroup_;
    }
    return query;
}

std::optional<Bytes> SecItemKeychainStorage::read(const std::string& service, const std::string& account) {
    SecItemQuery query = baseQuery(service, account, resolveMode());
    query.returnData = true;
    query.matchLimit = SecItemMatchLimit::one;
    SecItemCopyResult result = api_->copyMatching(query);
    switch (result.status) {
    case secItemStatus::success:
        return std::move(result.data);
    case secItemStatus::itemNotFound:
        return std::nullopt;
    default:
        throw KeychainError::unexpectedStatus(result.status);
    }
}

void SecItemKeychainStorage::add(const std::string& service, const std::string& account, ByteView bytes) {
    SecItemQuery query = baseQuery(service, account, resolveMode());
    query.valueData = Bytes(bytes.begin(), bytes.end());
    query.accessible = SecItemAccessible::afterFirstUnlockThisDeviceOnly;
    const WipeOnExit wipe{query.valueData};
    const std::int32_t status = api_->add(query);
    switch (status) {
    case secItemStatus::success:
        return;
    case secItemStatus::duplicateItem:
        throw KeychainError::duplicateItem();
    default:
        throw KeychainError::unexpectedStatus(status);
    }
}

void SecItemKeychainStorage::upsert(const std::string& service, const std::string& account, ByteView bytes) {
    try {
        add(service, account, bytes);
        return;
    } catch (const KeychainError& error) {
        if (error.errorCase() != KeychainError::Case::duplicateItem) {
            throw;
        }
    }
    // The item exists: replace its bytes, and reset its accessibility class with them.
    const SecItemQuery query = baseQuery(service, account, resolveMode());
    SecItemUpdateAttributes attributes;
    attributes.valueData = Bytes(bytes.begin(), bytes.end());
    attributes.accessible = SecItemAccessible::afterFirstUnlockThisDeviceOnly;
    const WipeOnExit wipe{attributes.valueData};
    const std::int32_t status = api_->update(query, attributes);
    if (status != secItemStatus::success) {
        throw KeychainError::unexpectedStatus(status);
    }
}

void SecItemKeychainStorage::deleteItem(const std::string& service, const std::string& account) {
    const std::int32_t status = api_->deleteItem(baseQuery(service, account, resolveMode()));
    if (status != secItemStatus::success && status != secItemStatus::itemNotFound) {
        throw KeychainError::unexpectedStatus(status);
    }
}

} // namespace druvel::security
