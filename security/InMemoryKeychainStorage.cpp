#include "security/InMemoryKeychainStorage.h"

#include "security/KeychainError.h"

#include <sodium.h>

#include <ostream>

namespace druvel::security {

namespace {

void wipe(Bytes& bytes) {
    if (!bytes.empty()) {
        sodium_memzero(bytes.data(), bytes.size());
    }
}

} // namespace

InMemoryKeychainStorage::~InMemoryKeychainStorage() {
    for (auto& [key, bytes] : items_) {
        wipe(bytes);
    }
}

std::optional<Bytes> InMemoryKeychainStorage::read(const std::string& service, const std::string& account) {
    std::lock_guard lock(lock_);
    const auto found = items_.find(Key{service, account});
    if (found == items_.end()) {
        return std::nullopt;
    }
    return found->second;
}

void InMemoryKeychainStorage::add(const std::string& service, const std::string& account, ByteView bytes) {
    std::lock_guard lock(lock_);
    const auto [position, inserted] = items_.try_emplace(Key{service, account}, bytes.begin(), bytes.end());
    if (!inserted) {
        throw KeychainError::duplicateItem();
    }
}

void InMemoryKeychainStorage::upsert(const std::string& service, const std::string& account, ByteView bytes) {
    std::lock_guard lock(lock_);
    Bytes& stored = items_[Key{service, account}];
    wipe(stored);
    stored.assign(bytes.begin(), bytes.end());
}

void InMemoryKeychainStorage::deleteItem(const std::string& service, const std::string& account) {
    std::lock_guard lock(lock_);
    const auto found = items_.find(Key{service, account});
    if (found != items_.end()) {
        wipe(found->second);
        items_.erase(found);
    }
}

std::string InMemoryKeychainStorage::description() const { return "InMemoryKeychainStorage(<redacted>)"; }

std::ostream& operator<<(std::ostream& out, const InMemoryKeychainStorage& storage) {
    return out << storage.description();
}

} // namespace druvel::security
