#pragma once

#include "transport/HashCombine.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace druvel::transport {

// The statistics a session reports to its owner every stats interval. Integer fields are saturated
// at their width by whoever fills them.
struct TransportStats {
    std::uint32_t smoothedRTTMicroseconds = 0;
    std::uint32_t rttVarianceMicroseconds = 0;
    // 0 before the first sample.
    std::uint32_t minRTTMicroseconds = 0;
    // Packets declared lost over tracked packets sent in the last second; 0 while fewer than 20 were
    // sent; at most 1.
    double lossRate = 0;
    // Bits of all data datagrams sent / received and authenticated in the last second.
    std::uint32_t sendBitrate = 0;
    std::uint32_t receiveBitrate = 0;
    // Rate available to video payload, after the header and parity overhead.
    std::uint32_t estimatedBandwidth = 0;
    // Reliable fragments retransmitted plus video repair fragments sent since the session began.
    std::uint32_t retransmissions = 0;
    // Video fragments rebuilt from parity.
    std::uint32_t fecRecoveries = 0;
    // Description of the path currently used.
    std::string activePath;

    bool operator==(const TransportStats&) const = default;
};

} // namespace druvel::transport

template <>
struct std::hash<druvel::transport::TransportStats> {
    std::size_t operator()(const druvel::transport::TransportStats& s) const noexcept {
        return druvel::transport::hashFields(s.smoothedRTTMicroseconds, s.rttVarianceMicroseconds,
                                             s.minRTTMicroseconds, s.lossRate, s.sendBitrate,
                                             s.receiveBitrate, s.estimatedBandwidth,
                                             s.retransmissions, s.fecRecoveries, s.activePath);
    }
};
