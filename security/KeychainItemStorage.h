#pragma once

#include "platform/Bytes.h"

#include <optional>
#include <string>

namespace druvel::security {

// One generic-password item, addressed by service and account. The stores keep their data here and
// reach the system's protected item store only through this interface. Every operation may throw
// KeychainError.
class KeychainItemStorage {
public:
    virtual ~KeychainItemStorage() = default;

    // The item's bytes, or absent when there is no such item.
    virtual std::optional<Bytes> read(const std::string& service, const std::string& account) = 0;
    // Throws KeychainError::duplicateItem when the item exists; the stored bytes stay unchanged.
    virtual void add(const std::string& service, const std::string& account, ByteView bytes) = 0;
    // Adds the item or replaces its bytes.
    virtual void upsert(const std::string& service, const std::string& account, ByteView bytes) = 0;
    // Removes the item; an absent item counts as success.
    virtual void deleteItem(const std::string& service, const std::string& account) = 0;
};

} // namespace druvel::security
