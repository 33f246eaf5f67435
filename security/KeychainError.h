#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace druvel::security {

// Failure of a keychain item operation.
class KeychainError : public std::runtime_error {
public:
    enum class Case { unexpectedStatus, duplicateItem };

    // Any status the operation does not handle itself, unchanged.
    static KeychainError unexpectedStatus(std::int32_t status);
    // An add found an item with the same service and account.
    static KeychainError duplicateItem();

    Case errorCase() const noexcept { return case_; }
    // The status of unexpectedStatus; 0 for duplicateItem.
    std::int32_t status() const noexcept { return status_; }

    // "unexpectedStatus(-25300)" or "duplicateItem".
    std::string description() const;

    bool operator==(const KeychainError& other) const noexcept {
        return case_ == other.case_ && status_ == other.status_;
    }

private:
    KeychainError(Case errorCase, std::int32_t status);

    Case case_;
    std::int32_t status_;
};

} // namespace druvel::security
