#include "security/KeychainError.h"

namespace druvel::security {

namespace {

std::string describe(KeychainError::Case errorCase, std::int32_t status) {
    switch (errorCase) {
    case KeychainError::Case::unexpectedStatus:
        return "unexpectedStatus(" + std::to_string(status) + ")";
    case KeychainError::Case::duplicateItem:
        return "duplicateItem";
    }
    return "unknown";
}

} // namespace

KeychainError::KeychainError(Case errorCase, std::int32_t status)
    : std::runtime_error(describe(errorCase, status)), case_(errorCase), status_(status) {}

KeychainError KeychainError::unexpectedStatus(std::int32_t status) { return {Case::unexpectedStatus, status}; }

KeychainError KeychainError::duplicateItem() { return {Case::duplicateItem, 0}; }

std::string KeychainError::description() const { return what(); }

} // namespace druvel::security
