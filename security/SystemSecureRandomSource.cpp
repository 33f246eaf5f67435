#include "security/SystemSecureRandomSource.h"

#include "security/Crypto.h"

namespace druvel::security {

Bytes SystemSecureRandomSource::randomBytes(std::size_t count) {
    Bytes bytes(count, 0);
    crypto::randomFill(bytes);
    return bytes;
}

} // namespace druvel::security
