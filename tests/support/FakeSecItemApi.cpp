#include "tests/support/FakeSecItemApi.h"

#include <algorithm>

namespace druvel::security {

void FakeSecItemApi::script(Operation operation, std::int32_t status, std::optional<Bytes> data) {
    std::lock_guard lock(lock_);
    scripted_[operation].push_back(SecItemCopyResult{status, std::move(data)});
}

std::vector<FakeSecItemApi::Call> FakeSecItemApi::calls() const {
    std::lock_guard lock(lock_);
    return calls_;
}

std::size_t FakeSecItemApi::count(Operation operation) const {
    std::lock_guard lock(lock_);
    return static_cast<std::size_t>(std::count_if(calls_.begin(), calls_.end(),
                                                  [operation](const Call& call) { return call.operation == operation; }));
}

void FakeSecItemApi::clearCalls() {
    std::lock_guard lock(lock_);
    calls_.clear();
}

SecItemCopyResult FakeSecItemApi::answer(Operation operation, SecItemCopyResult unscripted) {
    auto& queue = scripted_[operation];
    if (queue.empty()) {
        return unscripted;
    }
    SecItemCopyResult result = std::move(queue.front());
    queue.pop_front();
    return result;
}

std::int32_t FakeSecItemApi::add(const SecItemQuery& attributes) {
    std::lock_guard lock(lock_);
    calls_.push_back({Operation::add, attributes, std::nullopt});
    return answer(Operation::add, {secItemStatus::success, std::nullopt}).status;
}

SecItemCopyResult FakeSecItemApi::copyMatching(const SecItemQuery& query) {
    std::lock_guard lock(lock_);
    calls_.push_back({Operation::copyMatching, query, std::nullopt});
    return answer(Operation::copyMatching, {secItemStatus::itemNotFound, std::nullopt});
}

std::int32_t FakeSecItemApi::update(const SecItemQuery& query, const SecItemUpdateAttributes& attributesToUpdate) {
    std::lock_guard lock(lock_);
    calls_.push_back({Operation::update, query, attributesToUpdate});
    return answer(Operation::update, {secItemStatus::success, std::nullopt}).status;
}

std::int32_t FakeSecItemApi::deleteItem(const SecItemQuery& query) {
    std::lock_guard lock(lock_);
    calls_.push_back({Operation::deleteItem, query, std::nullopt});
    return answer(Operation::deleteItem, {secItemStatus::success, std::nullopt}).status;
}

} // namespace druvel::security
