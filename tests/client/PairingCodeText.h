#pragma once

#include "security/PairingCode.h"

#include <optional>
#include <string_view>

namespace druvel::testclient {

// The pairing code as a person types it after reading it on the host, which shows it in two groups
// of three ("560 279"): six digits, or three and three joined by one space or one dash. Nothing
// when the text is anything else.
std::optional<security::PairingCode> pairingCodeFromText(std::string_view text);

} // namespace druvel::testclient
