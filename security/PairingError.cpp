#include "security/PairingError.h"

namespace druvel::security {

PairingError::PairingError(Case errorCase)
    : std::runtime_error(std::string(caseName(errorCase))), case_(errorCase) {}

std::string_view PairingError::caseName(Case errorCase) noexcept {
    switch (errorCase) {
    case Case::invalidCode: return "invalidCode";
    case Case::invalidHandshakeHash: return "invalidHandshakeHash";
    case Case::invalidPublicKey: return "invalidPublicKey";
    case Case::alreadyStarted: return "alreadyStarted";
    case Case::notStarted: return "notStarted";
    case Case::finished: return "finished";
    }
    return "unknown";
}

} // namespace druvel::security
