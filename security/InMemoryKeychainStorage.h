#pragma once

#include "security/KeychainItemStorage.h"

#include <compare>
#include <iosfwd>
#include <map>
#include <mutex>
#include <string>

namespace druvel::security {

// The in-memory twin of the keychain: items in a map, so the stores above it run without a keychain.
// Items are kept apart by both service and account. Stored bytes are wiped when they are replaced,
// removed or the storage is dropped. Only add can fail (duplicateItem).
class InMemoryKeychainStorage final : public KeychainItemStorage {
public:
    struct Key {
        std::string service;
        std::string account;

        auto operator<=>(const Key&) const = default;
        bool operator==(const Key&) const = default;
    };

    InMemoryKeychainStorage() = default;
    InMemoryKeychainStorage(const InMemoryKeychainStorage&) = delete;
    InMemoryKeychainStorage& operator=(const InMemoryKeychainStorage&) = delete;
    ~InMemoryKeychainStorage() override;

    std::optional<Bytes> read(const std::string& service, const std::string& account) override;
    void add(const std::string& service, const std::string& account, ByteView bytes) override;
    void upsert(const std::string& service, const std::string& account, ByteView bytes) override;
    void deleteItem(const std::string& service, const std::string& account) override;

    // "InMemoryKeychainStorage(<redacted>)": never the items.
    std::string description() const;

private:
    mutable std::mutex lock_;
    std::map<Key, Bytes> items_;
};

std::ostream& operator<<(std::ostream& out, const InMemoryKeychainStorage& storage);

} // namespace druvel::security
