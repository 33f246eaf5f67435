#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace druvel::security {

// Misuse of a pairing state machine by its driver: a bad context at begin, begin twice, handle before
// begin or after the end. What the peer sends wrongly is never an error but a failed step. The text
// form is the case name alone.
class PairingError : public std::runtime_error {
public:
    enum class Case {
        invalidCode,
        invalidHandshakeHash,
        invalidPublicKey,
        alreadyStarted,
        notStarted,
        finished,
    };

    explicit PairingError(Case errorCase);

    Case errorCase() const noexcept { return case_; }
    std::string description() const { return std::string(caseName(case_)); }

    static std::string_view caseName(Case errorCase) noexcept;

    bool operator==(const PairingError& other) const noexcept { return case_ == other.case_; }

private:
    Case case_;
};

} // namespace druvel::security
