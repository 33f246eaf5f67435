#include "security/SecretKey.h"

#include <sodium.h>

#include <algorithm>
#include <ostream>
#include <stdexcept>

namespace druvel::security {

SecretKey::SecretKey(ByteView bytes) {
    if (bytes.size() != size) {
        throw std::invalid_argument("SecretKey needs exactly 32 bytes");
    }
    std::copy(bytes.begin(), bytes.end(), bytes_.begin());
}

SecretKey::SecretKey(const SecretKey& other) noexcept : bytes_(other.bytes_) {}

SecretKey& SecretKey::operator=(const SecretKey& other) noexcept {
    if (this != &other) {
        bytes_ = other.bytes_;
    }
    return *this;
}

SecretKey::SecretKey(SecretKey&& other) noexcept : bytes_(other.bytes_) {
    sodium_memzero(other.bytes_.data(), other.bytes_.size());
}

SecretKey& SecretKey::operator=(SecretKey&& other) noexcept {
    if (this != &other) {
        bytes_ = other.bytes_;
        sodium_memzero(other.bytes_.data(), other.bytes_.size());
    }
    return *this;
}

SecretKey::~SecretKey() { sodium_memzero(bytes_.data(), bytes_.size()); }

bool SecretKey::operator==(const SecretKey& other) const noexcept {
    return sodium_memcmp(bytes_.data(), other.bytes_.data(), size) == 0;
}

std::ostream& operator<<(std::ostream& out, const SecretKey&) { return out << "<redacted>"; }

} // namespace druvel::security
