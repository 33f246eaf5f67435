#pragma once

#include "platform/Bytes.h"

#include <cstddef>

namespace druvel::security {

// Cryptographic random bytes, injected where codes and nonces are drawn so tests can script them.
class SecureRandomSource {
public:
    virtual ~SecureRandomSource() = default;
    // Exactly `count` bytes; count 0 gives the empty string.
    virtual Bytes randomBytes(std::size_t count) = 0;
};

} // namespace druvel::security
