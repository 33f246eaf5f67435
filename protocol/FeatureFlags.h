#pragma once

#include "protocol/OptionSet.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace druvel::protocol {

// Capabilities a side states in its Hello. The host advertises detailLayer, clientCursor, ltr,
// hostAdvertised and textInputFocus (0x73), plus the clipboard flags its clipboard setting allows.
struct FeatureFlags : OptionSet<FeatureFlags, std::uint32_t> {
    using OptionSet::OptionSet;

    static const FeatureFlags detailLayer;
    static const FeatureFlags clientCursor;
    static const FeatureFlags clipboardText;
    static const FeatureFlags clipboardImage;
    static const FeatureFlags ltr;
    static const FeatureFlags hostAdvertised;
    static const FeatureFlags textInputFocus;
    static const FeatureFlags clipboardJPEG;
};

inline constexpr FeatureFlags FeatureFlags::detailLayer{0x1};
inline constexpr FeatureFlags FeatureFlags::clientCursor{0x2};
inline constexpr FeatureFlags FeatureFlags::clipboardText{0x4};
inline constexpr FeatureFlags FeatureFlags::clipboardImage{0x8};
inline constexpr FeatureFlags FeatureFlags::ltr{0x10};
inline constexpr FeatureFlags FeatureFlags::hostAdvertised{0x20};
inline constexpr FeatureFlags FeatureFlags::textInputFocus{0x40};
inline constexpr FeatureFlags FeatureFlags::clipboardJPEG{0x80};

} // namespace druvel::protocol

template <>
struct std::hash<druvel::protocol::FeatureFlags> {
    std::size_t operator()(const druvel::protocol::FeatureFlags& value) const noexcept {
        return std::hash<std::uint32_t>{}(value.rawValue);
    }
};
