#pragma once

#include "protocol/ChromaFormat.h"
#include "protocol/Geometry.h"
#include "protocol/VideoCodec.h"
#include "transport/HashCombine.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace druvel::hostcore {

// How a layer's encoder session is set up. Later bitrate changes go through
// VideoEncoding::setTargetBitrate, not through a new configuration.
struct EncoderConfiguration {
    protocol::VideoCodec codec = protocol::VideoCodec::h264;
    protocol::ChromaFormat chroma = protocol::ChromaFormat::yuv420;
    protocol::PixelSize size;            // encoded picture, pixels
    std::uint16_t frameRate = 0;         // expected frames per second
    std::uint32_t targetBitrate = 0;     // bits per second at configuration time
    bool enableLongTermReferences = false;

    bool operator==(const EncoderConfiguration&) const = default;
};

} // namespace druvel::hostcore

template <>
struct std::hash<druvel::hostcore::EncoderConfiguration> {
    std::size_t operator()(const druvel::hostcore::EncoderConfiguration& c) const noexcept {
        return druvel::transport::hashFields(c.codec, c.chroma, c.size, c.frameRate, c.targetBitrate,
                                             c.enableLongTermReferences);
    }
};
