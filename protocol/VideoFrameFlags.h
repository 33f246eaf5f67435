#pragma once

#include "protocol/OptionSet.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace druvel::protocol {

// What kind of frame an encoded video frame is. The metadata codec carries the bits unchanged.
struct VideoFrameFlags : OptionSet<VideoFrameFlags, std::uint8_t> {
    using OptionSet::OptionSet;

    static const VideoFrameFlags keyframe;
    static const VideoFrameFlags ltrFrame;
    static const VideoFrameFlags refinement;
    static const VideoFrameFlags ltrRefresh;
};

inline constexpr VideoFrameFlags VideoFrameFlags::keyframe{0x1};
inline constexpr VideoFrameFlags VideoFrameFlags::ltrFrame{0x2};
inline constexpr VideoFrameFlags VideoFrameFlags::refinement{0x4};
inline constexpr VideoFrameFlags VideoFrameFlags::ltrRefresh{0x8};

} // namespace druvel::protocol

template <>
struct std::hash<druvel::protocol::VideoFrameFlags> {
    std::size_t operator()(const druvel::protocol::VideoFrameFlags& value) const noexcept {
        return std::hash<std::uint8_t>{}(value.rawValue);
    }
};
