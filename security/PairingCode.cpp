#include "security/PairingCode.h"

#include <sodium.h>

#include <ostream>

namespace druvel::security {

PairingCode::PairingCode(PairingCode&& other) noexcept : value(other.value) {
    sodium_memzero(&other.value, sizeof other.value);
}

PairingCode& PairingCode::operator=(PairingCode&& other) noexcept {
    if (this != &other) {
        value = other.value;
        sodium_memzero(&other.value, sizeof other.value);
    }
    return *this;
}

PairingCode::~PairingCode() { sodium_memzero(&value, sizeof value); }

void PrintTo(const PairingCode&, std::ostream* out) { *out << "PairingCode(<redacted>)"; }

} // namespace druvel::security
