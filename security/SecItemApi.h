#pragma once

#include "platform/Bytes.h"

#include <cstdint>
#include <optional>
#include <string>

namespace druvel::security {

// Status codes of the item API, with the values of the platform's item functions so that a status
// reported in an error means the same on every backend.
namespace secItemStatus {
inline constexpr std::int32_t success = 0;
inline constexpr std::int32_t itemNotFound = -25300;
inline constexpr std::int32_t duplicateItem = -25299;
inline constexpr std::int32_t missingEntitlement = -34018;
} // namespace secItemStatus

enum class SecItemClass { genericPassword };
enum class SecItemMatchLimit { one };
enum class SecItemAccessible { afterFirstUnlockThisDeviceOnly };

// The attribute dictionary of one item call. An absent field is an attribute the call does not send.
// `valueData` may hold secret bytes: this record has no text form.
struct SecItemQuery {
    SecItemClass itemClass = SecItemClass::genericPassword;
    std::string service;
    std::string account;
    std::optional<bool> synchronizable;
    std::optional<bool> useDataProtectionKeychain;
    std::optional<std::string> accessGroup;
    std::optional<bool> returnData;
    std::optional<SecItemMatchLimit> matchLimit;
    std::optional<Bytes> valueData;
    std::optional<SecItemAccessible> accessible;

    bool operator==(const SecItemQuery&) const = default;
};

// The attributes an update call replaces on the matched item. Holds secret bytes: no text form.
struct SecItemUpdateAttributes {
    std::optional<Bytes> valueData;
    std::optional<SecItemAccessible> accessible;

    bool operator==(const SecItemUpdateAttributes&) const = default;
};

// What a copy-matching call gives back: its status and, on success, the result when it is a byte
// string (absent when the backend returned something else).
struct SecItemCopyResult {
    std::int32_t status = secItemStatus::itemNotFound;
    std::optional<Bytes> data;

    bool operator==(const SecItemCopyResult&) const = default;
};

// The narrow item API that SecItemKeychainStorage is written against: the four item functions of a
// protected item store, taking attribute records and answering with platform-like status codes.
class SecItemApi {
public:
    virtual ~SecItemApi() = default;

    virtual std::int32_t add(const SecItemQuery& attributes) = 0;
    virtual SecItemCopyResult copyMatching(const SecItemQuery& query) = 0;
    virtual std::int32_t update(const SecItemQuery& query, const SecItemUpdateAttributes& attributesToUpdate) = 0;
    virtual std::int32_t deleteItem(const SecItemQuery& query) = 0;
};

} // namespace druvel::security
