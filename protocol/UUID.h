#pragma once

#include "platform/Uuid.h"

namespace druvel::protocol {

// A 128-bit identifier, kept as its 16 bytes in wire order; text form upper-case.
using UUID = platform::Uuid;

} // namespace druvel::protocol
