#pragma once

#include "transport/HashCombine.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace druvel::transport {

// Counters and gauges of one session, reported to its owner with every statistics report and kept
// readable on the session object. The counters only grow; the all-zero value is the initial one.
struct TransportDiagnostics {
    // Packets handed to a path (a path probe counts once, however many paths it went to).
    std::uint64_t packetsSent = 0;
    // Data packets that passed the replay check and authenticated.
    std::uint64_t packetsReceived = 0;
    std::uint64_t authenticationFailures = 0;
    // Packet numbers already seen or too far below the highest one.
    std::uint64_t replayedPacketsDropped = 0;
    // Frame lists that ended in an error, frames on a channel of the wrong kind, packets that could not
    // be sealed, oversized data datagrams and acknowledgements of packets never sent.
    std::uint64_t malformedPackets = 0;
    std::uint64_t packetsDeclaredLost = 0;
    // Reliable fragments sent again.
    std::uint64_t reliableRetransmissions = 0;
    // Video fragments sent again on request (the video sender's count).
    std::uint64_t videoRepairFragmentsSent = 0;
    // Video NACK frames packed into packets.
    std::uint64_t nacksSent = 0;
    // The video receiver's counts: fragments rebuilt from parity, fragments that came after a NACK,
    // frames delivered and frames lost.
    std::uint64_t fecRecoveries = 0;
    std::uint64_t nackRecoveries = 0;
    std::uint64_t framesDelivered = 0;
    std::uint64_t framesLost = 0;
    // Queued video frames the sender dropped for a newer keyframe.
    std::uint64_t staleFramesDropped = 0;
    // Messages refused for their size or a full queue, video frames refused, received messages that
    // did not decode, came on the wrong channel or were not allowed before pairing.
    std::uint64_t messagesDropped = 0;
    // The current path moved to the path of a newer packet.
    std::uint64_t pathChanges = 0;
    // Probes of the path-probing schedule (not recovery keepalives).
    std::uint64_t pathProbes = 0;
    std::uint64_t networkChanges = 0;
    // Bits per second.
    double pacingRate = 0;
    double queueingDelayMicroseconds = 0;
    // Bits per second.
    double wireBandwidthEstimate = 0;

    bool operator==(const TransportDiagnostics&) const = default;
};

} // namespace druvel::transport

template <>
struct std::hash<druvel::transport::TransportDiagnostics> {
    std::size_t operator()(const druvel::transport::TransportDiagnostics& d) const noexcept {
        return druvel::transport::hashFields(
            d.packetsSent, d.packetsReceived, d.authenticationFailures, d.replayedPacketsDropped,
            d.malformedPackets, d.packetsDeclaredLost, d.reliableRetransmissions, d.videoRepairFragmentsSent,
            d.nacksSent, d.fecRecoveries, d.nackRecoveries, d.framesDelivered, d.framesLost,
            d.staleFramesDropped, d.messagesDropped, d.pathChanges, d.pathProbes, d.networkChanges,
            d.pacingRate, d.queueingDelayMicroseconds, d.wireBandwidthEstimate);
    }
};
