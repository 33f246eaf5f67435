#include "security/SecretKey.h"

#include <algorithm>
#include <ostream>
#include <stdexcept>

namespace druvel::security {

SecretKey::SecretKey(ByteView bytes) {
    if (bytes.size() != size) {
        throw std::invalid_argument("SecretKey needs exactly 32 bytes");
    }
    std::copy(bytes.begin(), bytes.end(), bytes_.data());
}

std::ostream& operator<<(std::ostream& out, const SecretKey&) { return out << "<redacted>"; }

} // namespace druvel::security
