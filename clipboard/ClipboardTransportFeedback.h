#pragma once

#include <cstdint>
#include <functional>

namespace druvel::clipboard {

// What a clipboard sync learns from and asks of the transport under it. Both callbacks may be
// called from any thread.
struct ClipboardTransportFeedback {
    // Bytes queued but not yet sent on the clipboard channel.
    std::function<std::int64_t()> unsentByteCount;
    // Drops every queued, unsent message of the clipboard channel; returns how many were dropped.
    std::function<std::int64_t()> discardUnsent;

    // For a sync without a transport behind it: no backlog, nothing to discard.
    static ClipboardTransportFeedback none() {
        return {[] { return std::int64_t{0}; }, [] { return std::int64_t{0}; }};
    }
};

} // namespace druvel::clipboard
