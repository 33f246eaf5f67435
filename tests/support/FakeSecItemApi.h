#pragma once

#include "security/SecItemApi.h"

#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace druvel::security {

// A scripted item API: records every call with its attribute records and answers with the statuses
// queued for that operation, in order. It keeps no items. Unscripted calls answer success, except
// copyMatching, which answers item-not-found.
class FakeSecItemApi final : public SecItemApi {
public:
    enum class Operation { add, copyMatching, update, deleteItem };

    struct Call {
        Operation operation;
        SecItemQuery query;
        std::optional<SecItemUpdateAttributes> attributesToUpdate;

        bool operator==(const Call&) const = default;
    };

    void script(Operation operation, std::int32_t status, std::optional<Bytes> data = std::nullopt);

    std::vector<Call> calls() const;
    std::size_t count(Operation operation) const;
    void clearCalls();

    std::int32_t add(const SecItemQuery& attributes) override;
    SecItemCopyResult copyMatching(const SecItemQuery& query) override;
    std::int32_t update(const SecItemQuery& query, const SecItemUpdateAttributes& attributesToUpdate) override;
    std::int32_t deleteItem(const SecItemQuery& query) override;

private:
    SecItemCopyResult answer(Operation operation, SecItemCopyResult unscripted);

    mutable std::mutex lock_;
    std::vector<Call> calls_;
    std::map<Operation, std::deque<SecItemCopyResult>> scripted_;
};

} // namespace druvel::security
