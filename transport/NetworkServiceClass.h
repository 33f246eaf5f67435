#pragma once

#include <cstdint>

namespace druvel::transport {

// The traffic class a socket marks its datagrams with. The host's listener uses interactiveVideo
// (DSCP AF41), which home routers with queueing by class keep ahead of bulk traffic.
enum class NetworkServiceClass : std::uint8_t { bestEffort, interactiveVideo };

} // namespace druvel::transport
