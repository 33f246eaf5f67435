#pragma once

#include "protocol/FeatureFlags.h"

namespace druvel::clipboard {

// The feature bits the clipboard module can serve, and what remains of a negotiated set for it.
struct ClipboardFeatures {
    // Clipboard text, images and JPEG: 0x8C.
    static constexpr protocol::FeatureFlags supported = protocol::FeatureFlags::clipboardText |
                                                        protocol::FeatureFlags::clipboardImage |
                                                        protocol::FeatureFlags::clipboardJPEG;

    // The given flags intersected with `supported`.
    static constexpr protocol::FeatureFlags negotiated(protocol::FeatureFlags flags) { return flags & supported; }
};

} // namespace druvel::clipboard
