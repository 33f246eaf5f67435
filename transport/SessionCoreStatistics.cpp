// Statistics and diagnostics of a session: the loss rate over the last second, the share of the
// bandwidth estimate left for video payload, and the counters the core and its parts keep.

#include "transport/SessionCore.h"

#include "platform/Saturating.h"
#include "transport/PacketCodec.h"

#include <algorithm>
#include <limits>

namespace druvel::transport {

namespace {

// Below this many tracked packets sent in the last second the loss rate reads 0: too few to tell.
constexpr double minimumPacketsForLossRate = 20;
// The payload share of a full video datagram.
constexpr double videoPayloadPerDatagram = static_cast<double>(VideoSender::defaultMaxFragmentPayload);
constexpr double fullDatagram = static_cast<double>(PacketCodec::maxDataDatagramSize);
// At or below this parity ratio parity is off.
constexpr double parityOff = 0.001;

constexpr std::uint32_t u32Max = std::numeric_limits<std::uint32_t>::max();

std::uint32_t atMostU32(std::uint64_t value) { return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, u32Max)); }

// Bits per second over a byte window, pruned at now.
std::uint32_t bitrate(RateWindow& window, std::uint64_t now) {
    window.prune(now);
    const double seconds = static_cast<double>(window.window) / 1'000'000;
    if (!(seconds > 0)) {
        return 0;
    }
    return platform::clampToInteger<std::uint32_t>(window.total() / seconds * 8);
}

} // namespace

double SessionCore::lossRate(std::uint64_t now) {
    sentDataPackets_.prune(now);
    const double sent = sentDataPackets_.total();
    if (!(sent >= minimumPacketsForLossRate)) {
        return 0;
    }
    lostPackets_.prune(now);
    return std::min(lostPackets_.total() / sent, 1.0);
}

double SessionCore::videoGoodputEstimate() const {
    double factor = 1;
    if (videoSender_.fecRatio > parityOff) {
        const std::int64_t groupSize = videoSender_.parityGroupSize();
        if (groupSize > 0) {
            factor = 1 + 1 / static_cast<double>(groupSize);
        }
    }
    return bwe_.estimate * videoPayloadPerDatagram / fullDatagram / factor;
}

TransportStats SessionCore::makeStats(std::uint64_t now) {
    TransportStats stats;
    stats.smoothedRTTMicroseconds = atMostU32(rtt_.smoothed);
    stats.rttVarianceMicroseconds = atMostU32(rtt_.variance);
    stats.minRTTMicroseconds = rtt_.minimum == RTTEstimator::noMinimum ? 0 : atMostU32(rtt_.minimum);
    stats.lossRate = lossRate(now);
    stats.sendBitrate = bitrate(sentBytes_, now);
    stats.receiveBitrate = bitrate(receivedBytes_, now);
    stats.estimatedBandwidth = platform::clampToInteger<std::uint32_t>(videoGoodputEstimate());
    stats.retransmissions = atMostU32(
        platform::saturatingAdd(diag_.reliableRetransmissions, std::uint64_t{videoSender_.repairFragmentsSent}));
    stats.fecRecoveries = videoReceiver_.fecRecoveries;
    stats.activePath = currentPath_ ? currentPath_->endpointDescription() : std::string{};
    return stats;
}

TransportDiagnostics SessionCore::diagnosticsSnapshot() const {
    TransportDiagnostics snapshot = diag_;
    snapshot.videoRepairFragmentsSent = videoSender_.repairFragmentsSent;
    snapshot.fecRecoveries = videoReceiver_.fecRecoveries;
    snapshot.nackRecoveries = videoReceiver_.nackRecoveries;
    snapshot.framesDelivered = videoReceiver_.framesDelivered;
    snapshot.framesLost = videoReceiver_.framesLost;
    snapshot.staleFramesDropped = videoSender_.staleFramesDropped;
    snapshot.pacingRate = pacer_.rate;
    snapshot.queueingDelayMicroseconds = bwe_.queueingDelay;
    snapshot.wireBandwidthEstimate = bwe_.estimate;
    return snapshot;
}

void SessionCore::reportStatistics(
    std::function<void(const TransportStats&, const TransportDiagnostics&)> completion) {
    std::weak_ptr<SessionCore> weak = weak_from_this();
    executor_->async([weak = std::move(weak), completion = std::move(completion)] {
        const auto core = weak.lock();
        if (!core) {
            return;
        }
        const std::uint64_t now = core->clock_->now();
        const TransportStats stats = core->makeStats(now);
        completion(stats, core->diagnosticsSnapshot());
    });
}

} // namespace druvel::transport
