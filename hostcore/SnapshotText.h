#pragma once

#include "platform/Unicode.h"

#include <optional>
#include <string>
#include <string_view>

namespace druvel::hostcore {

// Texts of the snapshot compare by Unicode canonical equivalence: a name typed as "e" + combining
// acute equals the same name typed with the precomposed "é". Byte-equal texts skip the
// normalisation.
inline bool sameText(std::string_view a, std::string_view b) {
    return a == b || platform::canonicallyEquivalent(a, b);
}

inline bool sameOptionalText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (a.has_value() != b.has_value()) {
        return false;
    }
    return !a || sameText(*a, *b);
}

} // namespace druvel::hostcore
