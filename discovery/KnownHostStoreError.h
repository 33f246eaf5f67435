#pragma once

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>

namespace druvel::discovery {

// A known host that a store refuses to keep. Shown by its case name.
class KnownHostStoreError : public std::runtime_error {
public:
    enum class Case {
        // The host key is not exactly 32 bytes.
        invalidHostKey,
        // The fingerprint is not the SHA-256 of the host key.
        fingerprintMismatch,
    };

    explicit KnownHostStoreError(Case errorCase);

    static KnownHostStoreError invalidHostKey() { return KnownHostStoreError(Case::invalidHostKey); }
    static KnownHostStoreError fingerprintMismatch() { return KnownHostStoreError(Case::fingerprintMismatch); }

    Case errorCase() const noexcept { return case_; }
    // The case name, e.g. "invalidHostKey".
    std::string description() const { return what(); }

    bool operator==(const KnownHostStoreError& other) const noexcept { return case_ == other.case_; }

private:
    Case case_;
};

} // namespace druvel::discovery

template <>
struct std::hash<druvel::discovery::KnownHostStoreError> {
    std::size_t operator()(const druvel::discovery::KnownHostStoreError& error) const noexcept {
        return std::hash<int>{}(static_cast<int>(error.errorCase()));
    }
};
