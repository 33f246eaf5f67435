#include "security/IdentityStoreError.h"

namespace druvel::security {

namespace {

const char* caseName(IdentityStoreError::Case errorCase) {
    switch (errorCase) {
    case IdentityStoreError::Case::corruptStoredKey:
        return "corruptStoredKey";
    }
    return "unknown";
}

} // namespace

IdentityStoreError::IdentityStoreError(Case errorCase) : std::runtime_error(caseName(errorCase)), case_(errorCase) {}

} // namespace druvel::security
