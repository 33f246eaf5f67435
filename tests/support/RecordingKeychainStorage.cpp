#include "tests/support/RecordingKeychainStorage.h"

#include <algorithm>
#include <utility>

namespace druvel::security {

void RecordingKeychainStorage::failNext(Operation operation, KeychainError error) {
    std::lock_guard lock(lock_);
    failures_[operation].push_back(std::move(error));
}

void RecordingKeychainStorage::beforeNext(Operation operation, std::function<void(KeychainItemStorage&)> action) {
    std::lock_guard lock(lock_);
    actions_[operation].push_back(std::move(action));
}

std::vector<RecordingKeychainStorage::Call> RecordingKeychainStorage::calls() const {
    std::lock_guard lock(lock_);
    return calls_;
}

std::size_t RecordingKeychainStorage::count(Operation operation) const {
    std::lock_guard lock(lock_);
    return static_cast<std::size_t>(
        std::count_if(calls_.begin(), calls_.end(), [operation](const Call& call) { return call.operation == operation; }));
}

void RecordingKeychainStorage::clearCalls() {
    std::lock_guard lock(lock_);
    calls_.clear();
}

void RecordingKeychainStorage::enter(Operation operation, const std::string& service, const std::string& account,
                                     std::optional<Bytes> bytes) {
    std::function<void(KeychainItemStorage&)> action;
    std::optional<KeychainError> failure;
    {
        std::lock_guard lock(lock_);
        calls_.push_back(Call{operation, service, account, std::move(bytes)});
        if (auto& queue = actions_[operation]; !queue.empty()) {
            action = std::move(queue.front());
            queue.pop_front();
        }
        if (auto& queue = failures_[operation]; !queue.empty()) {
            failure = std::move(queue.front());
            queue.pop_front();
        }
    }
    if (action) {
        action(items_);
    }
    if (failure) {
        throw *failure;
    }
}

std::optional<Bytes> RecordingKeychainStorage::read(const std::string& service, const std::string& account) {
    enter(Operation::read, service, account, std::nullopt);
    return items_.read(service, account);
}

void RecordingKeychainStorage::add(const std::string& service, const std::string& account, ByteView bytes) {
    enter(Operation::add, service, account, Bytes(bytes.begin(), bytes.end()));
    items_.add(service, account, bytes);
}

void RecordingKeychainStorage::upsert(const std::string& service, const std::string& account, ByteView bytes) {
    enter(Operation::upsert, service, account, Bytes(bytes.begin(), bytes.end()));
    items_.upsert(service, account, bytes);
}

void RecordingKeychainStorage::deleteItem(const std::string& service, const std::string& account) {
    enter(Operation::deleteItem, service, account, std::nullopt);
    items_.deleteItem(service, account);
}

} // namespace druvel::security
