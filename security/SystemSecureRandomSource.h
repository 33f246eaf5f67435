#pragma once

#include "security/SecureRandomSource.h"

namespace druvel::security {

// The system's cryptographic generator (through libsodium). It has no error result: if the
// generator ever fails the process stops rather than hand out weak or partial bytes.
class SystemSecureRandomSource final : public SecureRandomSource {
public:
    Bytes randomBytes(std::size_t count) override;
};

} // namespace druvel::security
