#pragma once

#include <cstdint>

namespace druvel::clipboard {

// Which end of a connection a clipboard sync serves. The desktop is always the host. Only a host
// honours a request to paste on receipt, and only a client asks for one.
enum class ClipboardSyncRole : std::uint8_t {
    host,
    client,
};

} // namespace druvel::clipboard
