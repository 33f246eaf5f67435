#pragma once

#include "transport/HashCombine.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace druvel::media {

// How an encoder session controls its rate.
struct EncoderTuning {
    // The encoder's ordinary rate control, told to expect this many frames per second.
    struct Fast {
        std::int64_t expectedFrameRate = 0;
        bool operator==(const Fast&) const = default;
    };
    // The low-latency rate control: one frame of buffering, every frame within its share.
    struct LowLatency {
        bool operator==(const LowLatency&) const = default;
    };
    using RateControl = std::variant<LowLatency, Fast>;

    RateControl rateControl = LowLatency{};
    // When present, every bitrate applied also limits the data rate to bitrate × factor ÷ 8 bytes
    // per second.
    std::optional<double> dataRateLimitFactor;

    bool operator==(const EncoderTuning&) const = default;
};

// "lowLatency", or "fast(expectedFrameRate: 120)".
std::string rateControlText(const EncoderTuning::RateControl& rateControl);

} // namespace druvel::media

template <>
struct std::hash<druvel::media::EncoderTuning> {
    std::size_t operator()(const druvel::media::EncoderTuning& t) const noexcept {
        const auto* fast = std::get_if<druvel::media::EncoderTuning::Fast>(&t.rateControl);
        return druvel::transport::hashFields(t.rateControl.index(), fast ? fast->expectedFrameRate : 0,
                                             t.dataRateLimitFactor.has_value(), t.dataRateLimitFactor.value_or(0.0));
    }
};
