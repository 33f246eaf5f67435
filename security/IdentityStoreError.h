#pragma once

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>

namespace druvel::security {

// Failure of the identity store itself (keychain failures are reported as KeychainError).
class IdentityStoreError : public std::runtime_error {
public:
    enum class Case {
        // The stored item is not a 32-byte private key. It is left in place.
        corruptStoredKey,
    };

    explicit IdentityStoreError(Case errorCase);

    static IdentityStoreError corruptStoredKey() { return IdentityStoreError(Case::corruptStoredKey); }

    Case errorCase() const noexcept { return case_; }
    // "corruptStoredKey".
    std::string description() const { return what(); }

    bool operator==(const IdentityStoreError& other) const noexcept { return case_ == other.case_; }

private:
    Case case_;
};

} // namespace druvel::security

template <>
struct std::hash<druvel::security::IdentityStoreError> {
    std::size_t operator()(const druvel::security::IdentityStoreError& error) const noexcept {
        return std::hash<int>{}(static_cast<int>(error.errorCase()));
    }
};
