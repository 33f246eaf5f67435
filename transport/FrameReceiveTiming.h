#pragma once

#include "protocol/ClientTimestamp.h"
#include "transport/HashCombine.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace druvel::transport {

// When the fragments of a reassembled video frame arrived, handed over with the frame.
struct FrameReceiveTiming {
    protocol::ClientTimestamp firstFragmentTime;
    protocol::ClientTimestamp lastFragmentTime;
    // Fragments rebuilt from parity or received as repairs after a NACK, at most 65535.
    std::uint16_t recoveredFragments = 0;

    bool operator==(const FrameReceiveTiming&) const = default;
};

} // namespace druvel::transport

template <>
struct std::hash<druvel::transport::FrameReceiveTiming> {
    std::size_t operator()(const druvel::transport::FrameReceiveTiming& t) const noexcept {
        return druvel::transport::hashFields(t.firstFragmentTime, t.lastFragmentTime, t.recoveredFragments);
    }
};
