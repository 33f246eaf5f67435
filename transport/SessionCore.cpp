// Construction, the liveness state machine, the session timer and the close sequence.

#include "transport/SessionCore.h"

#include "platform/Saturating.h"
#include "transport/FrameType.h"
#include "transport/PacketCodec.h"
#include "transport/VideoFrameSerializer.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace druvel::transport {

using platform::saturatingAdd;
using platform::saturatingMul;

namespace {

// Windows of the rate measurements, µs.
constexpr std::uint64_t oneSecondWindow = 1'000'000;
constexpr std::uint64_t oneSecondBucket = 100'000;
constexpr std::uint64_t videoRateWindow = 250'000;
constexpr std::uint64_t videoRateBucket = 10'000;
// The pacer may save up two full datagrams at least.
constexpr double pacerMinBurstBytes = 2464;
constexpr double bulkGrowth = 1.25;

} // namespace

SessionCore::SessionCore(Parameters parameters, std::shared_ptr<TransportExecutor> executor)
    : role_(parameters.role),
      localIndex_(parameters.localIndex),
      peerIndex_(parameters.peerIndex),
      sendCipher_(std::move(parameters.result.sendCipher)),
      receiveCipher_(std::move(parameters.result.receiveCipher)),
      config_(parameters.configuration),
      executor_(std::move(executor)),
      clock_(executor_->clock()),
      messageCodec_(std::move(parameters.messageCodec)),
      metadataCodec_(std::move(parameters.metadataCodec)),
      currentPath_(std::move(parameters.path)),
      life_{Life::Established{}},
      isPeerPaired_(parameters.isPeerPaired),
      videoSender_(parameters.configuration),
      bwe_(parameters.configuration.bandwidth),
      bulkController_(parameters.configuration.bulkInitialRate, parameters.configuration.bulkQueueDelayTarget,
                      parameters.configuration.bulkQueueDelayLimit),
      videoSentBytes_(videoRateWindow, videoRateBucket),
      sentBytes_(oneSecondWindow, oneSecondBucket),
      receivedBytes_(oneSecondWindow, oneSecondBucket),
      sentDataPackets_(oneSecondWindow, oneSecondBucket),
      lostPackets_(oneSecondWindow, oneSecondBucket) {
    const bool listsCurrent = std::find(parameters.knownPaths.begin(), parameters.knownPaths.end(), currentPath_) !=
                              parameters.knownPaths.end();
    if (!listsCurrent) {
        knownPaths_.push_back(currentPath_);
    }
    knownPaths_.insert(knownPaths_.end(), parameters.knownPaths.begin(), parameters.knownPaths.end());

    const std::uint64_t now = clock_->now();
    establishedAt_ = now;
    lastReceiveTime_ = now;
    lastElicitingSendTime_ = now;
    nextStatsTime_ = saturatingAdd(now, config_.statsInterval);

    for (const protocol::ChannelID channel : protocol::allChannels) {
        if (protocol::deliveryMode(channel) == protocol::DeliveryMode::reliableOrdered) {
            reliableSenders_.emplace(channel, ReliableSender(channel));
            reliableReceivers_.emplace(channel, ReliableReceiver(channel));
        }
    }

    videoSender_.maxFragmentPayload = VideoSender::defaultMaxFragmentPayload;
    videoReceiver_.inspect = [this](ByteView serialized) { return inspectVideoFrame(serialized); };

    pacer_ = Pacer(config_.initialPacingRate, static_cast<double>(config_.pacerBurst), now);
    pacer_.budget = pacerMinBurstBytes;
    pacer_.minBurstBytes = pacerMinBurstBytes;
    bulkController_.growth = bulkGrowth;

    if (parameters.initialRTTSample) {
        rtt_.update(*parameters.initialRTTSample, 0);
    }
    if (parameters.finalHandshakeMessage) {
        finalHandshake_ = FinalHandshake{std::move(*parameters.finalHandshakeMessage), config_.handshakeMaxRetransmits,
                                         saturatingAdd(now, config_.handshakeRetransmitInterval)};
    }
}

SessionCore::~SessionCore() {
    if (timer_) {
        timer_->cancel();
    }
}

std::shared_ptr<SessionEventSink> SessionCore::liveSink() const { return sink_.lock(); }

void SessionCore::report(const TransportState& state) {
    if (const auto sink = liveSink()) {
        sink->reportState(state);
    }
}

void SessionCore::start() {
    executor_->assertOnQueue();
    std::weak_ptr<SessionCore> weak = weak_from_this();
    timer_ = executor_->makeTimer([weak = std::move(weak)] {
        if (const auto core = weak.lock()) {
            core->timerFired();
        }
    });
    report(TransportState::established(isPeerPaired_));
    keepalivePending_ = true;
    tick();
}

void SessionCore::timerFired() {
    armedDeadline_ = notArmed;
    tick();
}

std::optional<std::uint64_t> SessionCore::lossDeadline() const {
    return sent_.nextLossDeadline(rtt_.smoothed, rtt_.variance, config_.ackDelayEliciting, config_.ackDelayData);
}

void SessionCore::tick() {
    if (isClosed()) {
        return;
    }
    const std::uint64_t now = clock_->now();

    if (const auto deadline = lossDeadline(); deadline && now >= *deadline) {
        detectLosses(now);
        bwe_.evaluate(now, rtt_.smoothed, lossRate(now));
    }

    for (VideoNACKFrame& nack : videoReceiver_.collectNACKs(now, rtt_.smoothed)) {
        pendingNACKs_.push_back(std::move(nack));
    }
    if (const auto deadline = videoReceiver_.nextDeadline(rtt_.smoothed); deadline && now >= *deadline) {
        drainVideoEvents(now);
        if (isClosed()) {
            return;
        }
    }

    bool closedNow = false;
    tickLiveness(now, closedNow);
    if (closedNow) {
        return;
    }

    if (finalHandshake_ && now >= finalHandshake_->next) {
        currentPath_->send(finalHandshake_->bytes);
        if (finalHandshake_->remaining - 1 > 0) {
            finalHandshake_->remaining -= 1;
            finalHandshake_->next = saturatingAdd(now, config_.handshakeRetransmitInterval);
        } else {
            finalHandshake_.reset();
        }
    }

    if (role_ == Role::responder && !isPeerPaired_ && config_.unpairedSessionTimeout != 0 &&
        now >= saturatingAdd(establishedAt_, config_.unpairedSessionTimeout)) {
        close(protocol::GoodbyeReason::pairingFailed);
        return;
    }

    if (now >= nextStatsTime_) {
        nextStatsTime_ = saturatingAdd(now, config_.statsInterval);
        bwe_.evaluate(now, rtt_.smoothed, lossRate(now));
        if (const auto sink = liveSink()) {
            sink->reportStats(makeStats(now), diagnosticsSnapshot());
        }
        if (isClosed()) {
            return;
        }
    }

    flush(now);
    armTimer(now);
}

void SessionCore::tickLiveness(std::uint64_t now, bool& closedNow) {
    if (life_.is<Life::Established>()) {
        const std::uint64_t idleDeadline = saturatingAdd(lastReceiveTime_, config_.idleTimeout);
        if (now >= idleDeadline) {
            probe_.reset();
            life_.value = Life::Recovering{1, idleDeadline, now, config_.recoveringInitialBackoff};
            if (refreshPaths_) {
                refreshPaths_(currentPath_, true);
            }
            report(TransportState::recovering(1));
            return;
        }
        if (role_ == Role::initiator && config_.silenceProbeThreshold != 0 &&
            silenceProbedAt_ != lastReceiveTime_) {
            const std::uint64_t quiet =
                std::max(config_.silenceProbeThreshold,
                         saturatingAdd(config_.keepaliveInterval, saturatingMul(rtt_.smoothed, std::uint64_t{2})));
            if (now >= saturatingAdd(lastReceiveTime_, quiet)) {
                silenceProbedAt_ = lastReceiveTime_;
                if (!probe_ && config_.pathProbeCount > 0) {
                    probe_ = Probe{now, static_cast<std::int64_t>(config_.pathProbeInitialInterval),
                                   config_.pathProbeCount};
                }
            }
        }
        if (probe_ && now >= probe_->next) {
            sendPathProbe(now);
            diag_.pathProbes += 1;
            if (probe_->remaining < 2) {
                probe_.reset();
            } else {
                const auto interval = static_cast<std::uint64_t>(std::max<std::int64_t>(probe_->interval, 0));
                probe_ = Probe{saturatingAdd(now, interval), platform::saturatingMul(probe_->interval, std::int64_t{2}),
                               probe_->remaining - 1};
            }
        }
        if (now >= saturatingAdd(lastElicitingSendTime_, config_.keepaliveInterval)) {
            keepalivePending_ = true;
        }
        return;
    }
    if (auto* recovering = std::get_if<Life::Recovering>(&life_.value)) {
        if (now >= saturatingAdd(recovering->since, config_.recoveringTimeout)) {
            enterClosed(TransportCloseReason::timeout());
            closedNow = true;
            return;
        }
        if (now >= recovering->nextKeepalive) {
            sendPathProbe(now);
            const Life::Recovering previous = *recovering;
            life_.value = Life::Recovering{
                previous.attempt + 1, previous.since, saturatingAdd(now, previous.backoff),
                std::min(config_.recoveringMaxBackoff, saturatingMul(previous.backoff, std::uint64_t{2}))};
            if (previous.attempt >= 2) {
                report(TransportState::recovering(previous.attempt));
            }
        }
    }
}

void SessionCore::armTimer(std::uint64_t now) {
    if (isClosed() || !timer_) {
        return;
    }
    std::uint64_t deadline = nextStatsTime_;
    const auto consider = [&deadline](std::optional<std::uint64_t> candidate) {
        if (candidate) {
            deadline = std::min(deadline, *candidate);
        }
    };
    consider(received_.ackDeadline);
    consider(lossDeadline());
    if (videoSender_.hasPendingItems()) {
        consider(pacer_.nextSendTime(now));
    }
    if (hasReliableData(protocol::ChannelID::clipboard)) {
        consider(nextBulkSendTime());
    }
    if (life_.is<Life::Established>()) {
        consider(saturatingAdd(lastElicitingSendTime_, config_.keepaliveInterval));
        consider(saturatingAdd(lastReceiveTime_, config_.idleTimeout));
        if (probe_) {
            consider(probe_->next);
        }
        if (role_ == Role::initiator && config_.silenceProbeThreshold != 0 && silenceProbedAt_ != lastReceiveTime_) {
            const std::uint64_t quiet =
                std::max(config_.silenceProbeThreshold,
                         saturatingAdd(config_.keepaliveInterval, saturatingMul(rtt_.smoothed, std::uint64_t{2})));
            consider(saturatingAdd(lastReceiveTime_, quiet));
        }
    } else if (const auto* recovering = std::get_if<Life::Recovering>(&life_.value)) {
        consider(saturatingAdd(recovering->since, config_.recoveringTimeout));
        consider(recovering->nextKeepalive);
    }
    consider(videoReceiver_.nextDeadline(rtt_.smoothed));
    if (finalHandshake_) {
        consider(finalHandshake_->next);
    }
    if (role_ == Role::responder && !isPeerPaired_ && config_.unpairedSessionTimeout != 0) {
        consider(saturatingAdd(establishedAt_, config_.unpairedSessionTimeout));
    }
    deadline = std::max(deadline, now);
    if (deadline != armedDeadline_) {
        armedDeadline_ = deadline;
        timer_->arm(deadline);
    }
}

void SessionCore::close(protocol::GoodbyeReason reason) {
    if (isClosed()) {
        return;
    }
    closePending_ = reason;
    const std::uint64_t now = clock_->now();
    for (int copy = 0; copy < 2; ++copy) {
        PacketBuilder builder;
        appendAck(builder, now, maxAckSizeInFront);
        builder.frames.push_back(rawValue(FrameType::close));
        builder.frames.push_back(protocol::rawValue(reason));
        sendPacket(builder.frames, true, true, {}, now, true);
    }
    closePending_.reset();
    enterClosed(TransportCloseReason::local(reason));
}

void SessionCore::enterClosed(const TransportCloseReason& reason) {
    if (isClosed()) {
        return;
    }
    life_.value = Life::Closed{};
    unsent_.close();
    if (timer_) {
        timer_->cancel();
        timer_.reset();
    }
    armedDeadline_ = notArmed;
    report(TransportState::closed(reason));
    std::function<void()> onClosed = std::exchange(onClosed_, nullptr);
    if (onClosed) {
        onClosed();
    }
}

void SessionCore::markPeerPaired() {
    if (isPeerPaired_ || isClosed()) {
        return;
    }
    isPeerPaired_ = true;
    if (life_.is<Life::Established>()) {
        report(TransportState::established(true));
    }
    tick();
}

void SessionCore::handleNetworkChange() {
    executor_->assertOnQueue();
    if (isClosed()) {
        return;
    }
    diag_.networkChanges += 1;
    const std::uint64_t now = clock_->now();
    if (life_.is<Life::Established>()) {
        if (refreshPaths_) {
            refreshPaths_(currentPath_, false);
        }
        if (config_.pathProbeCount > 0) {
            probe_ = Probe{now, static_cast<std::int64_t>(config_.pathProbeInitialInterval), config_.pathProbeCount};
        }
    } else if (auto* recovering = std::get_if<Life::Recovering>(&life_.value)) {
        if (refreshPaths_) {
            refreshPaths_(currentPath_, true);
        }
        // refreshPaths may not touch life; read the values again in case it did.
        if (auto* still = std::get_if<Life::Recovering>(&life_.value)) {
            still->nextKeepalive = now;
            still->backoff = config_.recoveringInitialBackoff;
        }
        (void)recovering;
    }
    tick();
}

void SessionCore::setFECRatio(double ratio) {
    // Not a number is taken as 0, like any ratio at or below 0.
    videoSender_.fecRatio = ratio > 0 ? std::min(ratio, 0.5) : 0;
}

std::optional<VideoFrameInfo> SessionCore::inspectVideoFrame(ByteView serialized) const {
    try {
        const auto frame = VideoFrameSerializer::parse(serialized, *metadataCodec_);
        return VideoFrameInfo{frame.metadata.captureTime.rawValue,
                              frame.metadata.flags.contains(protocol::VideoFrameFlags::keyframe)};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace druvel::transport
