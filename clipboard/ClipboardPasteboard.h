#pragma once

#include "clipboard/ClipboardContent.h"
#include "clipboard/ClipboardReadResult.h"

#include <cstdint>
#include <optional>

namespace druvel::clipboard {

// The local pasteboard as a clipboard sync sees it. Called only on the sync's own queue.
class ClipboardPasteboard {
public:
    virtual ~ClipboardPasteboard() = default;

    // The pasteboard's current change count; it changes whenever anybody writes the pasteboard.
    virtual std::int64_t changeCount() = 0;
    // The current content, empty, or concealed.
    virtual ClipboardReadResult read() = 0;
    // Replaces the pasteboard's contents; the new change count, or none when the pasteboard refused.
    virtual std::optional<std::int64_t> write(const ClipboardContent& content) = 0;
};

} // namespace druvel::clipboard
