#include "discovery/KnownHostStoreError.h"

namespace druvel::discovery {

namespace {

const char* caseName(KnownHostStoreError::Case errorCase) {
    switch (errorCase) {
    case KnownHostStoreError::Case::invalidHostKey:
        return "invalidHostKey";
    case KnownHostStoreError::Case::fingerprintMismatch:
        return "fingerprintMismatch";
    }
    return "unknown";
}

} // namespace

KnownHostStoreError::KnownHostStoreError(Case errorCase) : std::runtime_error(caseName(errorCase)), case_(errorCase) {}

} // namespace druvel::discovery
