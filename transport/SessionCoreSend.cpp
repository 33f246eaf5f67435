// The send path: where outgoing work waits, the fixed order of frames in a packet, and how urgent
// traffic (at once), video (paced) and clipboard traffic (spaced) share one flush.
//
// Every packet is at most 1232 bytes: a 16-byte header, at most 1200 bytes of frames and a 16-byte
// tag. An acknowledgement in front of other frames is limited to 48 bytes, so the largest reliable
// fragment (1143), datagram message (1148) and video fragment (1137) always fit behind it.
//
// Urgent frames go out in the order acknowledgement, close, input, pointer motion, control, cursor,
// other datagrams, video NACKs, keepalive. Packet numbers are used once each, even for a packet that
// could not be sealed.

#include "transport/SessionCore.h"

#include "platform/Saturating.h"
#include "transport/FrameType.h"
#include "transport/PacketCodec.h"
#include "transport/ReliableFrameHeader.h"
#include "transport/VideoItem.h"

#include <algorithm>
#include <exception>

namespace druvel::transport {

using protocol::ChannelID;

namespace {

// The pacer never runs slower than this, bits per second.
constexpr double minimumPacingRate = 100'000;
// The video enqueue rate is measured over this window, µs.
constexpr std::uint64_t enqueueRateWindow = 500'000;
// A video queue should drain within this many seconds.
constexpr double queueDrainSeconds = 0.033;
// The video send rate the clipboard allowance subtracts is measured over 250 ms.
constexpr double videoRateWindowSeconds = 0.25;
constexpr std::uint64_t maxBulkCatchUp = 1'000; // µs a late clipboard packet may borrow from the past

} // namespace

SessionCore::PacketBuilder::PacketBuilder() { frames.reserve(PacketCodec::maxFramesSize); }

std::size_t SessionCore::PacketBuilder::room() const { return PacketCodec::maxFramesSize - frames.size(); }

void SessionCore::send(Bytes bytes, ChannelID channel) {
    if (isClosed()) {
        return;
    }
    switch (protocol::deliveryMode(channel)) {
    case protocol::DeliveryMode::reliableOrdered:
        if (bytes.size() > maxReliableMessageSize) {
            diag_.messagesDropped += 1;
            return;
        }
        unsent_.enqueue(std::move(bytes), channel); // refused only once closed, which is checked above
        break;
    case protocol::DeliveryMode::unreliableLatest:
        if (bytes.size() > maxDatagramMessageSize) {
            diag_.messagesDropped += 1;
            return;
        }
        latestPending_[channel] = std::move(bytes);
        break;
    case protocol::DeliveryMode::unreliable:
        if (bytes.size() > maxDatagramMessageSize) {
            diag_.messagesDropped += 1;
            return;
        }
        if (datagrams_.size() >= maxQueuedDatagrams) {
            datagrams_.pop_front();
            diag_.messagesDropped += 1;
        }
        datagrams_.emplace_back(channel, std::move(bytes));
        break;
    }
    tick();
}

void SessionCore::reliableEnqueued(bool accepted) {
    if (!accepted) {
        diag_.messagesDropped += 1;
    }
    if (!isClosed()) {
        tick();
    }
}

void SessionCore::enqueueVideoFrame(Bytes serialized, const protocol::VideoFrameMetadata& metadata) {
    if (isClosed()) {
        return;
    }
    const std::uint64_t now = clock_->now();
    try {
        videoSender_.enqueue(std::move(serialized), metadata, now);
    } catch (const std::exception&) {
        diag_.messagesDropped += 1;
    }
    tick();
}

std::optional<Bytes> SessionCore::seal(const Bytes& frames, std::uint64_t packetNumber) {
    Bytes datagram = PacketCodec::encodeDataHeader(peerIndex_, packetNumber);
    try {
        const Bytes sealed = sendCipher_->seal(frames, packetNumber, datagram);
        datagram.insert(datagram.end(), sealed.begin(), sealed.end());
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return datagram;
}

std::size_t SessionCore::sendPacket(const Bytes& frames, bool ackEliciting, bool tracked,
                                    std::vector<ReliableRef> references, std::uint64_t now, bool flushTracking) {
    const std::uint64_t packetNumber = nextPacketNumber_;
    nextPacketNumber_ += 1;
    const std::optional<Bytes> datagram = seal(frames, packetNumber);
    if (!datagram) {
        diag_.malformedPackets += 1;
        return 0;
    }
    auto* flushing = flushTracking ? dynamic_cast<FlushingDatagramPath*>(currentPath_.get()) : nullptr;
    if (flushing) {
        flushing->sendTrackingFlush(*datagram);
    } else {
        currentPath_->send(*datagram);
    }
    const std::size_t size = datagram->size();
    diag_.packetsSent += 1;
    sentBytes_.add(now, static_cast<double>(size));
    if (tracked) {
        sent_.record(SentPacket{packetNumber, now, static_cast<std::int64_t>(size), ackEliciting,
                                std::move(references), false});
        sentDataPackets_.add(now, 1);
    }
    if (ackEliciting) {
        lastElicitingSendTime_ = now;
    }
    return size;
}

void SessionCore::appendAck(PacketBuilder& builder, std::uint64_t now, std::size_t maximum) {
    if (!received_.ackDue(now)) {
        return;
    }
    if (const auto frame = received_.makeAckFrame(now, std::min(builder.room(), maximum))) {
        PacketCodec::encodeAck(*frame, builder.frames);
    }
}

SessionCore::AckSchedule SessionCore::ackSchedule() const {
    return AckSchedule{received_.ackDeadline, received_.elicitingSinceAck, received_.dataSinceAck,
                       received_.anySinceAck};
}

void SessionCore::restoreAckSchedule(const AckSchedule& schedule) {
    received_.ackDeadline = schedule.ackDeadline;
    received_.elicitingSinceAck = schedule.elicitingSinceAck;
    received_.dataSinceAck = schedule.dataSinceAck;
    received_.anySinceAck = schedule.anySinceAck;
}

bool SessionCore::hasReliableData(ChannelID channel) const {
    const auto sender = reliableSenders_.find(channel);
    if (sender == reliableSenders_.end()) {
        return false;
    }
    // Only what can leave now counts: fragments held back by the in-flight limit wait for
    // acknowledgements, and waiting on them would spin the timer.
    if (sender->second.hasSendable()) {
        return true;
    }
    return !sender->second.hasPending() && !sender->second.isWindowFull() && unsent_.hasMessage(channel);
}

bool SessionCore::hasUrgentWork() const {
    return closePending_ || keepalivePending_ || !pendingNACKs_.empty() || !latestPending_.empty() ||
           !datagrams_.empty() || hasReliableData(ChannelID::input) || hasReliableData(ChannelID::control);
}

bool SessionCore::urgentBlocksBulk() const {
    return keepalivePending_ || !pendingNACKs_.empty() || !latestPending_.empty() || !datagrams_.empty() ||
           hasReliableData(ChannelID::input) || hasReliableData(ChannelID::control);
}

void SessionCore::appendReliableFragments(ChannelID channel, PacketBuilder& builder, std::uint64_t packetNumber) {
    const auto found = reliableSenders_.find(channel);
    if (found == reliableSenders_.end() || !hasReliableData(channel)) {
        return;
    }
    ReliableSender& sender = found->second;
    const std::uint32_t retransmissionsBefore = sender.retransmissions;
    while (true) {
        if (const auto fragment = sender.nextFragment(builder.room(), packetNumber)) {
            PacketCodec::encodeReliable(
                ReliableFrameHeader{channel, fragment->sequence, fragment->flags,
                                    static_cast<std::uint16_t>(fragment->payload.size())},
                fragment->payload, builder.frames);
            builder.references.push_back(ReliableRef{channel, fragment->sequence});
            builder.ackEliciting = true;
            builder.hasContent = true;
            continue;
        }
        if (sender.hasPending() || sender.isWindowFull()) {
            break; // what is left does not fit, or waits for acknowledgements
        }
        std::optional<Bytes> message = unsent_.dequeue(channel, builder.room());
        if (!message) {
            break;
        }
        sender.enqueue(*message, ReliableSender::maxFragmentSize);
    }
    diag_.reliableRetransmissions += static_cast<std::uint32_t>(sender.retransmissions - retransmissionsBefore);
}

void SessionCore::appendLatest(ChannelID channel, PacketBuilder& builder) {
    const auto pending = latestPending_.find(channel);
    if (pending == latestPending_.end() || builder.room() < pending->second.size() + 4) {
        return;
    }
    PacketCodec::encodeDatagram(channel, pending->second, builder.frames);
    latestPending_.erase(pending);
    builder.hasContent = true;
}

bool SessionCore::sendUrgentPacket(std::uint64_t now) {
    PacketBuilder builder;
    const std::uint64_t packetNumber = nextPacketNumber_;
    const AckSchedule schedule = ackSchedule();
    appendAck(builder, now, maxAckSizeInFront);
    if (closePending_) {
        builder.frames.push_back(rawValue(FrameType::close));
        builder.frames.push_back(protocol::rawValue(*closePending_));
        builder.ackEliciting = true;
        builder.hasContent = true;
        closePending_.reset();
    }
    appendReliableFragments(ChannelID::input, builder, packetNumber);
    appendLatest(ChannelID::pointerMotion, builder);
    appendReliableFragments(ChannelID::control, builder, packetNumber);
    appendLatest(ChannelID::cursor, builder);
    while (!datagrams_.empty() && datagrams_.front().second.size() + 4 <= builder.room()) {
        PacketCodec::encodeDatagram(datagrams_.front().first, datagrams_.front().second, builder.frames);
        datagrams_.pop_front();
        builder.hasContent = true;
    }
    while (!pendingNACKs_.empty() && 2 * pendingNACKs_.front().missingFragments.size() + 8 <= builder.room()) {
        PacketCodec::encodeFrame(PacketFrame{pendingNACKs_.front()}, builder.frames);
        pendingNACKs_.pop_front();
        builder.ackEliciting = true;
        builder.hasContent = true;
        diag_.nacksSent += 1;
    }
    if (keepalivePending_) {
        if (!builder.ackEliciting && builder.room() > 0) {
            builder.frames.push_back(rawValue(FrameType::keepalive));
            builder.ackEliciting = true;
            builder.hasContent = true;
        }
        keepalivePending_ = false;
    }
    if (!builder.hasContent) {
        // The acknowledgement it may hold stays due for the next packet.
        restoreAckSchedule(schedule);
        return false;
    }
    sendPacket(builder.frames, builder.ackEliciting, true, std::move(builder.references), now, false);
    return true;
}

void SessionCore::updatePacingRate(std::uint64_t now) {
    const double recent = videoSender_.recentEnqueueRate(now, enqueueRateWindow);
    const double base =
        recent == 0 ? config_.initialPacingRate : std::max(config_.minPacingRate, config_.pacingMultiplier * recent);
    const double drain = static_cast<double>(videoSender_.queuedBytes()) * 8 / queueDrainSeconds;
    pacer_.rate = std::max(minimumPacingRate, std::max(base, std::min(config_.initialPacingRate, drain)));
}

double SessionCore::bulkAllowance(std::uint64_t now) {
    videoSentBytes_.prune(now);
    const double videoRate = videoSentBytes_.total() / videoRateWindowSeconds * 8;
    const double share = videoRate > 0 ? config_.bulkBandwidthShareWithVideo : config_.bulkBandwidthShare;
    return bulkController_.update(now, videoRate, share, bwe_.estimate, bwe_.queueingDelay, rtt_.smoothed);
}

std::uint64_t SessionCore::nextBulkSendTime() const {
    if (videoSender_.hasPendingItems()) {
        return std::max(nextBulkSendTime_, platform::saturatingAdd(lastBulkSendTime_, config_.bulkPacketInterval));
    }
    return nextBulkSendTime_;
}

void SessionCore::sendPathProbe(std::uint64_t now) {
    PacketBuilder builder;
    appendAck(builder, now, maxAckSizeInFront);
    builder.frames.push_back(rawValue(FrameType::keepalive));
    const std::uint64_t packetNumber = nextPacketNumber_;
    nextPacketNumber_ += 1;
    const std::optional<Bytes> datagram = seal(builder.frames, packetNumber);
    if (!datagram) {
        return;
    }
    for (const auto& path : knownPaths_) {
        path->send(*datagram);
    }
    if (std::find(knownPaths_.begin(), knownPaths_.end(), currentPath_) == knownPaths_.end()) {
        currentPath_->send(*datagram);
    }
    diag_.packetsSent += 1;
    lastElicitingSendTime_ = now;
    sent_.record(SentPacket{packetNumber, now, static_cast<std::int64_t>(datagram->size()), true, {}, false});
}

void SessionCore::flushVideo(std::uint64_t now) {
    if (!videoSender_.hasPendingItems()) {
        pacer_.refill(now);
        return;
    }
    updatePacingRate(now);
    pacer_.refill(now);
    while (videoSender_.hasPendingItems() && pacer_.budget > 0) {
        PacketBuilder builder;
        const AckSchedule schedule = ackSchedule();
        appendAck(builder, now, maxAckSizeInFront);
        while (true) {
            const auto size = videoSender_.nextItemSize();
            if (!size || *size > static_cast<std::int64_t>(builder.room())) {
                break;
            }
            const auto item = videoSender_.nextItem(static_cast<std::int64_t>(builder.room()), now);
            if (!item) {
                break;
            }
            appendVideoItem(*item, builder.frames);
            builder.hasContent = true;
        }
        if (!builder.hasContent) {
            restoreAckSchedule(schedule);
            return;
        }
        const std::size_t size = sendPacket(builder.frames, false, true, {}, now, false);
        pacer_.consume(static_cast<double>(size));
        videoSentBytes_.add(now, static_cast<double>(size));
    }
}

void SessionCore::flushBulk(std::uint64_t now) {
    if (closePending_) {
        return;
    }
    int count = 0;
    while (!urgentBlocksBulk() && hasReliableData(ChannelID::clipboard)) {
        if (videoSender_.hasPendingItems()) {
            if (now < nextBulkSendTime() || count >= 1) {
                return;
            }
        } else if (now < nextBulkSendTime_ || count >= maxBulkPacketsPerFlush) {
            return;
        }
        PacketBuilder builder;
        const AckSchedule schedule = ackSchedule();
        appendAck(builder, now, maxAckSizeInFront);
        appendReliableFragments(ChannelID::clipboard, builder, nextPacketNumber_);
        if (builder.references.empty()) {
            restoreAckSchedule(schedule);
            return;
        }
        const std::size_t size =
            sendPacket(builder.frames, builder.ackEliciting, true, std::move(builder.references), now, false);
        const double allowance = bulkAllowance(now);
        const auto interval = static_cast<double>(config_.bulkPacketInterval);
        const std::uint64_t spacing =
            allowance <= 0 ? config_.bulkPacketInterval
                           : platform::clampToInteger<std::uint64_t>(
                                 std::min(interval, static_cast<double>(size) * 8 / allowance * 1'000'000));
        const std::uint64_t catchUp = std::min(spacing, maxBulkCatchUp);
        const std::uint64_t base = now <= catchUp ? nextBulkSendTime_ : std::max(nextBulkSendTime_, now - catchUp);
        nextBulkSendTime_ = platform::saturatingAdd(base, spacing);
        lastBulkSendTime_ = now;
        count += 1;
        if (closePending_) {
            return;
        }
    }
}

void SessionCore::flush(std::uint64_t now) {
    if (hotPathProbe_) {
        hotPathProbe_("flush");
    }
    for (int sent = 0; sent < maxUrgentPacketsPerFlush && hasUrgentWork(); ++sent) {
        if (!sendUrgentPacket(now)) {
            break;
        }
    }
    flushVideo(now);
    flushBulk(now);
    if (received_.ackDeadline && now >= *received_.ackDeadline) {
        PacketBuilder builder;
        appendAck(builder, now, PacketCodec::maxFramesSize);
        if (!builder.frames.empty()) {
            sendPacket(builder.frames, false, false, {}, now, false);
        }
    }
}

} // namespace druvel::transport
