#pragma once

#include "protocol/ClipboardContentType.h"
#include "protocol/MessageHash.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace druvel::clipboard {

// Limits and timings of one clipboard sync. Sizes are byte counts, times seconds.
struct ClipboardSyncConfiguration {
    // Payload bytes per chunk; a value below 1 counts as 1.
    std::int64_t chunkSize = 16'384;
    // Plain text up to this size is sent with its offer, without waiting for a request.
    std::int64_t eagerTextLimit = 65'536;
    // Largest plainText, rtf or html representation sent or accepted (4 MiB).
    std::int64_t maxTextBytes = 4'194'304;
    // Largest png or jpeg representation sent or accepted (20 MiB).
    std::int64_t maxImageBytes = 20'971'520;
    // Backlog of unsent reliable bytes above which no further chunk is produced.
    std::int64_t transportHighWaterBytes = 262'144;
    // An incoming transfer with no activity for this long is given up.
    double stallTimeoutSeconds = 30.0;
    // How many change counts of this side's own pasteboard writes are remembered.
    std::int64_t rememberedWrites = 8;

    // maxImageBytes for png and jpeg, maxTextBytes for the text types.
    std::int64_t maxBytes(protocol::ClipboardContentType type) const;
    // True when byteCount is at most maxBytes(type).
    bool allows(protocol::ClipboardContentType type, std::int64_t byteCount) const {
        return byteCount <= maxBytes(type);
    }

    bool operator==(const ClipboardSyncConfiguration&) const = default;
};

} // namespace druvel::clipboard

template <>
struct std::hash<druvel::clipboard::ClipboardSyncConfiguration> {
    std::size_t operator()(const druvel::clipboard::ClipboardSyncConfiguration& c) const noexcept {
        return druvel::protocol::FieldHasher{}
            .add(c.chunkSize)
            .add(c.eagerTextLimit)
            .add(c.maxTextBytes)
            .add(c.maxImageBytes)
            .add(c.transportHighWaterBytes)
            .add(c.stallTimeoutSeconds)
            .add(c.rememberedWrites)
            .value();
    }
};
