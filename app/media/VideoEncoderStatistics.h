#pragma once

#include "transport/HashCombine.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace druvel::media {

// Counters of one encoder, kept for diagnostics.
struct VideoEncoderStatistics {
    std::uint64_t submitted = 0;       // frames handed to a session
    std::uint64_t encoded = 0;         // frames delivered
    std::uint64_t dropped = 0;         // refused, failed or dropped by the session
    std::uint64_t keyframes = 0;       // delivered keyframes
    std::uint64_t bytes = 0;           // delivered payload bytes (parameter sets removed)
    std::uint64_t sessionsCreated = 0; // sessions installed by configure
    std::uint64_t bitrateChanges = 0;  // pending bitrates applied

    bool operator==(const VideoEncoderStatistics&) const = default;
};

} // namespace druvel::media

template <>
struct std::hash<druvel::media::VideoEncoderStatistics> {
    std::size_t operator()(const druvel::media::VideoEncoderStatistics& s) const noexcept {
        return druvel::transport::hashFields(s.submitted, s.encoded, s.dropped, s.keyframes, s.bytes,
                                             s.sessionsCreated, s.bitrateChanges);
    }
};
