#include "security/PairedPeerStoreError.h"

namespace druvel::security {

namespace {

const char* caseName(PairedPeerStoreError::Case errorCase) {
    switch (errorCase) {
    case PairedPeerStoreError::Case::invalidPublicKey:
        return "invalidPublicKey";
    case PairedPeerStoreError::Case::fingerprintMismatch:
        return "fingerprintMismatch";
    case PairedPeerStoreError::Case::corruptStoredData:
        return "corruptStoredData";
    }
    return "unknown";
}

} // namespace

PairedPeerStoreError::PairedPeerStoreError(Case errorCase) : std::runtime_error(caseName(errorCase)), case_(errorCase) {}

} // namespace druvel::security
