#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace druvel::security {

// Failure of the Noise layer: the handshake, its cipher state and the packet cipher. The text form
// is the case name alone; no case carries detail, so nothing secret can leak through an error.
class NoiseError : public std::runtime_error {
public:
    enum class Case {
        notMyTurn,
        handshakeAlreadyComplete,
        handshakeNotComplete,
        alreadyFinalized,
        handshakeFailed,
        messageTooShort,
        messageTooLarge,
        invalidPublicKey,
        decryptionFailed,
        invalidRemoteStaticKey,
        missingRemoteStaticKey,
        unexpectedRemoteStaticKey,
        nonceExhausted,
        invalidPrologue,
    };

    explicit NoiseError(Case errorCase);

    Case errorCase() const noexcept { return case_; }
    std::string description() const { return std::string(caseName(case_)); }

    static std::string_view caseName(Case errorCase) noexcept;

    bool operator==(const NoiseError& other) const noexcept { return case_ == other.case_; }

private:
    Case case_;
};

} // namespace druvel::security
