#include "tests/client/PairingCodeText.h"

#include <cstddef>
#include <cstdint>

namespace druvel::testclient {

std::optional<security::PairingCode> pairingCodeFromText(std::string_view text) {
    const bool grouped = text.size() == 7 && (text[3] == ' ' || text[3] == '-');
    if (text.size() != 6 && !grouped) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (grouped && i == 3) {
            continue;
        }
        if (text[i] < '0' || text[i] > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint32_t>(text[i] - '0');
    }
    return security::PairingCode(value);
}

} // namespace druvel::testclient
