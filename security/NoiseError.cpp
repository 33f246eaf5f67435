#include "security/NoiseError.h"

namespace druvel::security {

NoiseError::NoiseError(Case errorCase) : std::runtime_error(std::string(caseName(errorCase))), case_(errorCase) {}

std::string_view NoiseError::caseName(Case errorCase) noexcept {
    switch (errorCase) {
    case Case::notMyTurn: return "notMyTurn";
    case Case::handshakeAlreadyComplete: return "handshakeAlreadyComplete";
    case Case::handshakeNotComplete: return "handshakeNotComplete";
    case Case::alreadyFinalized: return "alreadyFinalized";
    case Case::handshakeFailed: return "handshakeFailed";
    case Case::messageTooShort: return "messageTooShort";
    case Case::messageTooLarge: return "messageTooLarge";
    case Case::invalidPublicKey: return "invalidPublicKey";
    case Case::decryptionFailed: return "decryptionFailed";
    case Case::invalidRemoteStaticKey: return "invalidRemoteStaticKey";
    case Case::missingRemoteStaticKey: return "missingRemoteStaticKey";
    case Case::unexpectedRemoteStaticKey: return "unexpectedRemoteStaticKey";
    case Case::nonceExhausted: return "nonceExhausted";
    case Case::invalidPrologue: return "invalidPrologue";
    }
    return "unknown";
}

} // namespace druvel::security
