#pragma once

#include "platform/Bytes.h"
#include "protocol/MessageHash.h"

#include <cstddef>
#include <functional>

namespace druvel::clipboard {

// Recognises content that was already exchanged: the SHA-256 digest (32 bytes) of a content's
// canonical form (see ClipboardContent::echoKey).
struct ClipboardEchoKey {
    Bytes digest;

    bool operator==(const ClipboardEchoKey&) const = default;
};

} // namespace druvel::clipboard

template <>
struct std::hash<druvel::clipboard::ClipboardEchoKey> {
    std::size_t operator()(const druvel::clipboard::ClipboardEchoKey& key) const noexcept {
        return druvel::protocol::hashBytes(key.digest);
    }
};
