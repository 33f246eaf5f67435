#include "security/PairingContext.h"

#include "security/Digests.h"
#include "security/PairingError.h"

#include <ostream>

namespace druvel::security {
namespace {

constexpr std::uint32_t largestCode = 999'999;
constexpr std::size_t handshakeHashLength = 32;

} // namespace

void PrintTo(const PairingContext&, std::ostream* out) { *out << "PairingContext(<redacted>)"; }

void PairingContext::validate() const {
    if (code.value > largestCode) {
        throw PairingError(PairingError::Case::invalidCode);
    }
    if (h.size() != handshakeHashLength) {
        throw PairingError(PairingError::Case::invalidHandshakeHash);
    }
    if (!isValidStaticPublicKey(localKey.rawRepresentation) || !isValidStaticPublicKey(remoteKey.rawRepresentation)) {
        throw PairingError(PairingError::Case::invalidPublicKey);
    }
    // A peer presenting our own key is either a reflection of our own messages or a copy of our
    // identity; neither may be paired.
    if (localKey.rawRepresentation == remoteKey.rawRepresentation) {
        throw PairingError(PairingError::Case::invalidPublicKey);
    }
}

} // namespace druvel::security
