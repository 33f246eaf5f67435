#pragma once

#include "security/InMemoryKeychainStorage.h"
#include "security/KeychainError.h"
#include "security/KeychainItemStorage.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace druvel::security {

// A keychain storage for store tests: items live in an InMemoryKeychainStorage, every call is
// recorded, and a test can make the next call of an operation fail, or run an action on the items
// just before it (to play another writer).
class RecordingKeychainStorage final : public KeychainItemStorage {
public:
    enum class Operation { read, add, upsert, deleteItem };

    struct Call {
        Operation operation;
        std::string service;
        std::string account;
        // The bytes written by add and upsert.
        std::optional<Bytes> bytes;

        bool operator==(const Call&) const = default;
    };

    // The items themselves, reached without recording anything: to seed and inspect.
    InMemoryKeychainStorage& items() noexcept { return items_; }

    // The next call of `operation` throws `error` and changes nothing. Queued failures are used in order.
    void failNext(Operation operation, KeychainError error);
    // Runs `action` on the items just before the next call of `operation` is carried out.
    void beforeNext(Operation operation, std::function<void(KeychainItemStorage& items)> action);

    std::vector<Call> calls() const;
    std::size_t count(Operation operation) const;
    void clearCalls();

    std::optional<Bytes> read(const std::string& service, const std::string& account) override;
    void add(const std::string& service, const std::string& account, ByteView bytes) override;
    void upsert(const std::string& service, const std::string& account, ByteView bytes) override;
    void deleteItem(const std::string& service, const std::string& account) override;

private:
    // Records the call, then runs a queued action or throws a queued failure.
    void enter(Operation operation, const std::string& service, const std::string& account,
               std::optional<Bytes> bytes);

    InMemoryKeychainStorage items_;
    mutable std::mutex lock_;
    std::vector<Call> calls_;
    std::map<Operation, std::deque<KeychainError>> failures_;
    std::map<Operation, std::deque<std::function<void(KeychainItemStorage&)>>> actions_;
};

} // namespace druvel::security
