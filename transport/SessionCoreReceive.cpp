// The receive path: one data packet from the datagram to the events its owner sees.
//
// The replay check runs before decryption, so repeats cost no cipher work; a packet that is repeated
// or does not authenticate changes nothing at all (no liveness, no path, no end of recovery). An
// authenticated packet refreshes liveness and ends recovery; only a packet newer than every one
// before may move the session to the path it came on. Frames are handled in order; a close frame
// ends the session on the spot.

#include "transport/SessionCore.h"

#include "platform/Saturating.h"
#include "transport/PacketCodec.h"
#include "transport/VideoFrameSerializer.h"

#include <algorithm>
#include <exception>
#include <type_traits>

namespace druvel::transport {

using protocol::ChannelID;

namespace {

bool passesUnpairedRestriction(const protocol::SessionMessage& message) {
    return std::holds_alternative<protocol::Goodbye>(message) ||
           std::holds_alternative<protocol::PairingBegin>(message) ||
           std::holds_alternative<protocol::PairingCommit>(message) ||
           std::holds_alternative<protocol::PairingReveal>(message) ||
           std::holds_alternative<protocol::PairingResult>(message);
}

} // namespace

void SessionCore::addKnownPath(const std::shared_ptr<DatagramPath>& path) {
    if (std::find(knownPaths_.begin(), knownPaths_.end(), path) == knownPaths_.end()) {
        knownPaths_.push_back(path);
    }
}

void SessionCore::receive(ByteView datagram, std::uint64_t packetNumber, const std::shared_ptr<DatagramPath>& path) {
    executor_->assertOnQueue();
    if (hotPathProbe_) {
        hotPathProbe_("receive");
    }
    if (isClosed()) {
        return;
    }
    // No sender produces a longer data datagram; a shorter one holds no header and tag.
    if (PacketCodec::exceedsDataDatagramLimit(datagram.size()) ||
        datagram.size() < PacketCodec::dataHeaderSize + PacketCodec::authenticationTagSize) {
        diag_.malformedPackets += 1;
        return;
    }
    if (!replay_.isFresh(packetNumber)) {
        diag_.replayedPacketsDropped += 1;
        return;
    }
    Bytes plaintext;
    try {
        plaintext = receiveCipher_->open(datagram.subspan(PacketCodec::dataHeaderSize), packetNumber,
                                         datagram.first(PacketCodec::dataHeaderSize));
    } catch (const std::exception&) {
        diag_.authenticationFailures += 1;
        return;
    }
    const std::optional<std::uint64_t> previousHighest = replay_.highest;
    replay_.insert(packetNumber);

    const std::uint64_t now = clock_->now();
    diag_.packetsReceived += 1;
    receivedBytes_.add(now, static_cast<double>(datagram.size()));
    lastReceiveTime_ = now;
    finalHandshake_.reset();

    if ((!previousHighest || packetNumber > *previousHighest) && path && path != currentPath_) {
        currentPath_ = path;
        addKnownPath(path);
        if (knownPaths_.size() > maxKnownPaths) {
            knownPaths_.erase(knownPaths_.begin(),
                              knownPaths_.begin() + static_cast<std::ptrdiff_t>(knownPaths_.size() - maxKnownPaths));
        }
        // The queueing delay is measured against the new path's own minimum from here on.
        rtt_.minimum = rtt_.latest == 0 ? RTTEstimator::noMinimum : rtt_.latest;
        diag_.pathChanges += 1;
    }

    if (life_.is<Life::Recovering>()) {
        life_.value = Life::Established{};
        report(TransportState::established(isPeerPaired_));
        if (isClosed()) {
            return;
        }
    }

    const PacketCodec::DecodedFrames decoded = PacketCodec::decodeFrames(plaintext);
    if (decoded.malformed) {
        diag_.malformedPackets += 1;
    }

    bool anyEliciting = false;
    bool anyData = false;
    for (const PacketFrame& frame : decoded.frames) {
        std::visit(
            [&](const auto& f) {
                using F = std::decay_t<decltype(f)>;
                if constexpr (std::is_same_v<F, AckFrame>) {
                    processAck(f.largestAcknowledged, f.ackDelayMicroseconds, f.ranges, now);
                } else if constexpr (std::is_same_v<F, ReliableFrame>) {
                    anyEliciting = true;
                    anyData = true;
                    const auto receiver = reliableReceivers_.find(f.header.channel);
                    if (receiver == reliableReceivers_.end()) {
                        diag_.malformedPackets += 1;
                        return;
                    }
                    ReliableReceiver::ReceiveResult result =
                        receiver->second.receive(f.header.sequence, f.header.flags, f.payload);
                    if (result.bufferLimitExceeded) {
                        // The peer runs far ahead of anything a sound sender keeps in flight.
                        close(protocol::GoodbyeReason::protocolError);
                        return;
                    }
                    for (const Bytes& message : result.messages) {
                        deliver(message, f.header.channel);
                        if (isClosed()) {
                            return;
                        }
                    }
                } else if constexpr (std::is_same_v<F, DatagramFrame>) {
                    anyData = true;
                    switch (protocol::deliveryMode(f.channel)) {
                    case protocol::DeliveryMode::reliableOrdered:
                        diag_.malformedPackets += 1;
                        return;
                    case protocol::DeliveryMode::unreliableLatest: {
                        const auto delivered = latestDeliveredPN_.find(f.channel);
                        if (delivered != latestDeliveredPN_.end() && delivered->second >= packetNumber) {
                            return; // an older position than one already delivered
                        }
                        latestDeliveredPN_[f.channel] = packetNumber;
                        deliver(f.payload, f.channel);
                        return;
                    }
                    case protocol::DeliveryMode::unreliable:
                        deliver(f.payload, f.channel);
                        return;
                    }
                } else if constexpr (std::is_same_v<F, VideoFragmentFrame>) {
                    anyData = true;
                    // Video flows from the host to the client only; the host keeps no receive buffers
                    // for it.
                    if (role_ == Role::initiator) {
                        videoReceiver_.receiveFragment(f.header, f.payload, now);
                    }
                } else if constexpr (std::is_same_v<F, VideoFECFrame>) {
                    anyData = true;
                    if (role_ == Role::initiator) {
                        videoReceiver_.receiveFEC(f.header, f.payload, now);
                    }
                } else if constexpr (std::is_same_v<F, VideoNACKFrame>) {
                    anyEliciting = true;
                    videoSender_.handleNACK(f.streamID, f.frameNumber, f.missingFragments, now);
                } else if constexpr (std::is_same_v<F, CloseFrame>) {
                    received_.insert(packetNumber);
                    if (!received_.largest || packetNumber > *received_.largest) {
                        received_.largest = packetNumber;
                        received_.largestReceiveTime = now;
                    }
                    enterClosed(TransportCloseReason::remote(f.reason));
                } else if constexpr (std::is_same_v<F, KeepaliveFrame>) {
                    anyEliciting = true;
                }
            },
            frame);
        if (isClosed()) {
            return;
        }
    }

    const auto packetClass = anyEliciting ? ReceivedPacketTracker::PacketClass::ackEliciting
                             : anyData    ? ReceivedPacketTracker::PacketClass::dataOnly
                                          : ReceivedPacketTracker::PacketClass::none;
    received_.noteReceived(packetNumber, now, packetClass, config_);

    if (videoReceiver_.hasCompleteFrames()) {
        drainVideoEvents(now);
        if (isClosed()) {
            return;
        }
    }
    tick();
}

void SessionCore::processAck(std::uint64_t largest, std::uint32_t ackDelay, std::span<const PacketNumberRange> ranges,
                             std::uint64_t now) {
    SentPacketTracker::AckResult result = sent_.onAck(largest, ranges, now, nextPacketNumber_);
    if (result.acknowledgesUnsentPacket) {
        // Claims a packet this side never sent: believing it would declare everything outstanding lost.
        diag_.malformedPackets += 1;
        return;
    }
    for (const SentPacket& packet : result.newlyAcknowledged) {
        for (const ReliableRef& reference : packet.reliable) {
            if (const auto sender = reliableSenders_.find(reference.channel); sender != reliableSenders_.end()) {
                sender->second.acknowledge(reference.sequence);
            }
        }
        bwe_.recordAcked(now, packet.size);
    }
    if (result.rttSample) {
        rtt_.update(*result.rttSample, ackDelay);
        bwe_.updateQueueingDelay(rtt_.latest, rtt_.minimum);
    }
    detectLosses(now);
    bwe_.evaluate(now, rtt_.smoothed, lossRate(now));
}

void SessionCore::detectLosses(std::uint64_t now) {
    const std::vector<SentPacket> lost =
        sent_.detectLosses(now, rtt_.smoothed, rtt_.variance, config_.ackDelayEliciting, config_.ackDelayData);
    if (lost.empty()) {
        return;
    }
    for (const SentPacket& packet : lost) {
        for (const ReliableRef& reference : packet.reliable) {
            if (const auto sender = reliableSenders_.find(reference.channel); sender != reliableSenders_.end()) {
                sender->second.markLost(reference.sequence, packet.packetNumber);
            }
        }
    }
    lostPackets_.add(now, static_cast<double>(lost.size()));
    diag_.packetsDeclaredLost += lost.size();
}

void SessionCore::deliver(ByteView bytes, ChannelID channel) {
    std::optional<protocol::SessionMessage> message;
    try {
        message = messageCodec_->decode(bytes);
    } catch (const std::exception&) {
        diag_.messagesDropped += 1;
        return;
    }
    if (!message) {
        return; // a type this side does not know
    }
    if (protocol::channel(*message) != channel) {
        diag_.messagesDropped += 1;
        return;
    }
    if (role_ == Role::responder && !isPeerPaired_ && config_.restrictUnpairedSessions &&
        !passesUnpairedRestriction(*message)) {
        diag_.messagesDropped += 1;
        return;
    }
    if (const auto sink = liveSink()) {
        sink->reportMessage(*message);
    }
}

void SessionCore::markPairingBegun() {
    executor_->assertOnQueue();
    if (isPeerPaired_ || isClosed()) {
        return;
    }
    hasPairingBegun_ = true;
}

void SessionCore::drainVideoEvents(std::uint64_t now) {
    const std::vector<VideoReceiverEvent> events = videoReceiver_.drainEvents(now, rtt_.smoothed);
    for (const VideoReceiverEvent& event : events) {
        const auto sink = liveSink();
        if (!sink || isClosed()) {
            return;
        }
        if (const auto* lost = std::get_if<VideoReceiverEvent::Lost>(&event.kind)) {
            sink->reportLostFrame(lost->frameNumber, event.stream);
            continue;
        }
        const auto& frame = std::get<VideoReceiverEvent::Frame>(event.kind);
        std::optional<protocol::EncodedVideoFrame> parsed;
        try {
            parsed = VideoFrameSerializer::parse(frame.serialized, *metadataCodec_);
        } catch (const std::exception&) {
        }
        if (parsed) {
            sink->reportVideoFrame(*parsed, frame.timing);
        } else {
            sink->reportLostFrame(protocol::FrameNumber{0}, event.stream);
        }
    }
}

} // namespace druvel::transport
