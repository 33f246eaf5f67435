#pragma once

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>

namespace druvel::security {

// Failure of the paired-peer store (keychain failures are reported as KeychainError).
class PairedPeerStoreError : public std::runtime_error {
public:
    enum class Case {
        // A peer to be saved has a key that is not a valid 32-byte static public key.
        invalidPublicKey,
        // A peer to be saved has a fingerprint that is not the SHA-256 of its key.
        fingerprintMismatch,
        // The stored item is not a JSON array of paired-peer records. The keychain store does not
        // fail with it: it keeps such an item aside and goes on with an empty list.
        corruptStoredData,
    };

    explicit PairedPeerStoreError(Case errorCase);

    static PairedPeerStoreError invalidPublicKey() { return PairedPeerStoreError(Case::invalidPublicKey); }
    static PairedPeerStoreError fingerprintMismatch() { return PairedPeerStoreError(Case::fingerprintMismatch); }
    static PairedPeerStoreError corruptStoredData() { return PairedPeerStoreError(Case::corruptStoredData); }

    Case errorCase() const noexcept { return case_; }
    // The case name, e.g. "corruptStoredData".
    std::string description() const { return what(); }

    bool operator==(const PairedPeerStoreError& other) const noexcept { return case_ == other.case_; }

private:
    Case case_;
};

} // namespace druvel::security

template <>
struct std::hash<druvel::security::PairedPeerStoreError> {
    std::size_t operator()(const druvel::security::PairedPeerStoreError& error) const noexcept {
        return std::hash<int>{}(static_cast<int>(error.errorCase()));
    }
};
