#pragma once

#include "transport/BandwidthEstimatorConfiguration.h"
#include "transport/HashCombine.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace druvel::transport {

// Tuning of the datagram transport. Built once by the composition root and passed by value to the
// listener, the engines and every session core; nothing changes it at run time.
// Times are microseconds of the transport clock unless the name says otherwise; rates are bits per
// second.
struct TransportConfiguration {
    // Longest delay before a received ack-eliciting packet is acknowledged; also the allowance added to
    // the loss deadline of a sent ack-eliciting packet.
    std::uint64_t ackDelayEliciting = 5'000;
    // The same for packets that carry only data frames.
    std::uint64_t ackDelayData = 25'000;
    // Data-only packets since the last acknowledgement that make the next one immediate.
    std::int64_t ackDataPacketThreshold = 32;
    // Longest spacing between two packets of the bulk (clipboard) channel.
    std::uint64_t bulkPacketInterval = 10'000;
    // Share of the bandwidth estimate the bulk channel may use without / with video being sent.
    double bulkBandwidthShare = 0.8;
    double bulkBandwidthShareWithVideo = 0.6;
    // Starting rate of the bulk channel, and its ceiling after an idle second.
    double bulkInitialRate = 4'000'000.0;
    // Queueing delays above which the bulk rate shrinks by a tenth / halves.
    std::uint64_t bulkQueueDelayTarget = 2'000;
    std::uint64_t bulkQueueDelayLimit = 6'000;
    // A keepalive is due when no ack-eliciting packet has been sent for this long.
    std::uint64_t keepaliveInterval = 250'000;
    // Silence after which an established session starts recovering.
    std::uint64_t idleTimeout = 3'000'000;
    // Time spent recovering after which the session closes with a timeout.
    std::uint64_t recoveringTimeout = 30'000'000;
    // First spacing of recovery probes (doubles per probe) and its ceiling.
    std::uint64_t recoveringInitialBackoff = 250'000;
    std::uint64_t recoveringMaxBackoff = 1'000'000;
    // Initiator only: silence after which path probing starts; 0 disables path probing.
    std::uint64_t silenceProbeThreshold = 600'000;
    // First spacing of path-probe rounds (doubles per round) and the number of rounds (0 or less: none).
    std::uint64_t pathProbeInitialInterval = 100'000;
    std::int64_t pathProbeCount = 5;
    // Responder only: a session whose peer is not paired closes this long after its creation; 0: never.
    std::uint64_t unpairedSessionTimeout = 60'000'000;
    // Responder only: an unpaired peer may pass only the goodbye and the pairing messages.
    bool restrictUnpairedSessions = true;
    // Spacing of resends of the first handshake message, and of the initiator's repeats of its final one.
    std::uint64_t handshakeRetransmitInterval = 250'000;
    std::int64_t handshakeMaxRetransmits = 8;
    // Client role: delay before endpoints outside the local network are tried.
    std::uint64_t nonLANEndpointDelay = 150'000;
    // Responder: first handshake messages accepted per endpoint within one second; beyond it, a retry.
    std::int64_t handshakeRateLimitPerSecond = 20;
    // The delay carried in a retry datagram, in milliseconds.
    std::uint16_t retryDelayMilliseconds = 500;
    // Pacing rate as a multiple of the recent video send rate, its floor, and its starting value.
    double pacingMultiplier = 3.0;
    double minPacingRate = 10'000'000.0;
    double initialPacingRate = 100'000'000.0;
    // Most sending time the pacer may save up as budget.
    std::uint64_t pacerBurst = 1'000;
    // How long sent video frames stay available for repair.
    std::uint64_t videoHistoryDuration = 500'000;
    double initialFECRatio = 0.1;
    std::int64_t fecSmallFrameDuplication = 2;
    // Period of the statistics report to the owner.
    std::uint64_t statsInterval = 250'000;
    // Events a session keeps while its owner has set no delegate; older ones are dropped.
    std::int64_t maxBufferedEvents = 4096;
    BandwidthEstimatorConfiguration bandwidth;

    bool operator==(const TransportConfiguration&) const = default;

    // The default configuration, as a process-wide constant.
    static const TransportConfiguration defaultConfiguration;
};

inline constexpr TransportConfiguration TransportConfiguration::defaultConfiguration{};

} // namespace druvel::transport

template <>
struct std::hash<druvel::transport::TransportConfiguration> {
    std::size_t operator()(const druvel::transport::TransportConfiguration& c) const noexcept {
        return druvel::transport::hashFields(
            c.ackDelayEliciting, c.ackDelayData, c.ackDataPacketThreshold, c.bulkPacketInterval,
            c.bulkBandwidthShare, c.bulkBandwidthShareWithVideo, c.bulkInitialRate,
            c.bulkQueueDelayTarget, c.bulkQueueDelayLimit, c.keepaliveInterval, c.idleTimeout,
            c.recoveringTimeout, c.recoveringInitialBackoff, c.recoveringMaxBackoff,
            c.silenceProbeThreshold, c.pathProbeInitialInterval, c.pathProbeCount,
            c.unpairedSessionTimeout, c.restrictUnpairedSessions, c.handshakeRetransmitInterval,
            c.handshakeMaxRetransmits, c.nonLANEndpointDelay, c.handshakeRateLimitPerSecond,
            c.retryDelayMilliseconds, c.pacingMultiplier, c.minPacingRate, c.initialPacingRate,
            c.pacerBurst, c.videoHistoryDuration, c.initialFECRatio, c.fecSmallFrameDuplication,
            c.statsInterval, c.maxBufferedEvents, c.bandwidth);
    }
};
