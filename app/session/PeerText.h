#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace druvel::session {

// Text that came from a peer (a client name, device model or system version) as it may appear in
// an event line, a log line or the interface: C0 and C1 controls, line and paragraph separators and
// bidirectional embeddings, overrides and isolates removed, invalid UTF-8 replaced, and a longer
// result cut on a character boundary to at most 64 bytes ending with "…". A name can therefore neither start a second
// event line nor reorder the text around it. The original text is kept for storage and the wire.
inline constexpr std::size_t peerTextMaximumBytes = 64;

std::string sanitizedPeerText(std::string_view text);

} // namespace druvel::session
