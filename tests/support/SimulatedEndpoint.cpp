#include "tests/support/SimulatedEndpoint.h"

#include <algorithm>
#include <type_traits>
#include <utility>
#include <variant>

namespace druvel::transport {

namespace {

using PacketClass = ReceivedPacketTracker::PacketClass;

// How a frame asks to be acknowledged.
PacketClass classOf(const PacketFrame& frame) {
    return std::visit(
        [](const auto& f) {
            using T = std::decay_t<decltype(f)>;
            if constexpr (std::is_same_v<T, ReliableFrame> || std::is_same_v<T, VideoNACKFrame> ||
                          std::is_same_v<T, CloseFrame> || std::is_same_v<T, KeepaliveFrame>) {
                return PacketClass::ackEliciting;
            } else if constexpr (std::is_same_v<T, DatagramFrame> || std::is_same_v<T, VideoFragmentFrame> ||
                                 std::is_same_v<T, VideoFECFrame>) {
                return PacketClass::dataOnly;
            } else {
                return PacketClass::none;
            }
        },
        frame);
}

PacketClass stronger(PacketClass a, PacketClass b) {
    if (a == PacketClass::ackEliciting || b == PacketClass::ackEliciting) {
        return PacketClass::ackEliciting;
    }
    if (a == PacketClass::dataOnly || b == PacketClass::dataOnly) {
        return PacketClass::dataOnly;
    }
    return PacketClass::none;
}

} // namespace

void SimulatedEndpoint::Packet::addReliable(protocol::ChannelID channel, std::uint32_t sequence,
                                            ReliableFrameFlags flags, ByteView payload) {
    PacketCodec::encodeReliable(ReliableFrameHeader{channel, sequence, flags, 0}, payload, frames);
    reliable.push_back(ReliableRef{channel, sequence});
    ackEliciting = true;
    hasContent = true;
}

void SimulatedEndpoint::Packet::add(const PacketFrame& frame) {
    PacketCodec::encodeFrame(frame, frames);
    if (const auto* reliableFrame = std::get_if<ReliableFrame>(&frame)) {
        reliable.push_back(ReliableRef{reliableFrame->header.channel, reliableFrame->header.sequence});
    }
    switch (classOf(frame)) {
    case PacketClass::ackEliciting:
        ackEliciting = true;
        hasContent = true;
        break;
    case PacketClass::dataOnly:
        hasContent = true;
        break;
    case PacketClass::none:
        break;
    }
}

SimulatedEndpoint::SimulatedEndpoint(TransportConfiguration configuration,
                                     std::optional<std::uint64_t> initialRTTSample, std::uint32_t peerIndex)
    : configuration_(std::move(configuration)), peerIndex_(peerIndex) {
    if (initialRTTSample) {
        rtt_.update(*initialRTTSample, 0);
    }
}

SimulatedEndpoint::Packet SimulatedEndpoint::beginPacket(std::uint64_t now) {
    Packet packet;
    packet.packetNumber = nextPacketNumber_;
    packet.frames.reserve(PacketCodec::maxFramesSize);
    if (received_.ackDue(now)) {
        if (const auto frame = received_.makeAckFrame(now, maxAckSizeInFront)) {
            PacketCodec::encodeAck(*frame, packet.frames);
        }
    }
    return packet;
}

std::optional<Bytes> SimulatedEndpoint::finishPacket(Packet packet, std::uint64_t now) {
    if (packet.frames.empty()) {
        return std::nullopt;
    }
    const std::uint64_t packetNumber = nextPacketNumber_++;
    Bytes datagram = PacketCodec::encodeDataHeader(peerIndex_, packetNumber);
    datagram.insert(datagram.end(), packet.frames.begin(), packet.frames.end());
    datagram.resize(datagram.size() + PacketCodec::authenticationTagSize, 0);
    ++counters_.packetsSent;
    if (packet.hasContent) {
        sent_.record(SentPacket{.packetNumber = packetNumber,
                                .sentTime = now,
                                .size = static_cast<std::int64_t>(datagram.size()),
                                .ackEliciting = packet.ackEliciting,
                                .reliable = std::move(packet.reliable),
                                .done = false});
    }
    return datagram;
}

std::optional<Bytes> SimulatedEndpoint::takeAckPacket(std::uint64_t now) {
    if (!received_.ackDeadline || now < *received_.ackDeadline) {
        return std::nullopt;
    }
    Packet packet;
    packet.packetNumber = nextPacketNumber_;
    if (const auto frame = received_.makeAckFrame(now, PacketCodec::maxFramesSize)) {
        PacketCodec::encodeAck(*frame, packet.frames);
    }
    return finishPacket(std::move(packet), now);
}

SimulatedEndpoint::Received SimulatedEndpoint::receive(ByteView datagram, std::uint64_t now) {
    Received result;
    const auto header = PacketCodec::parseDataHeader(datagram);
    if (!header || PacketCodec::exceedsDataDatagramLimit(datagram.size())) {
        result.dropped = true;
        return result;
    }
    result.packetNumber = header->packetNumber;
    if (!replay_.isFresh(header->packetNumber)) {
        ++counters_.repeatsDropped;
        result.dropped = true;
        return result;
    }
    replay_.insert(header->packetNumber);
    ++counters_.packetsReceived;

    const ByteView plaintext = datagram.subspan(PacketCodec::dataHeaderSize, datagram.size() -
                                                                                 PacketCodec::dataHeaderSize -
                                                                                 PacketCodec::authenticationTagSize);
    auto decoded = PacketCodec::decodeFrames(plaintext);
    result.malformed = decoded.malformed;

    PacketClass packetClass = PacketClass::none;
    bool anyAck = false;
    for (PacketFrame& frame : decoded.frames) {
        packetClass = stronger(packetClass, classOf(frame));
        const auto* ack = std::get_if<AckFrame>(&frame);
        if (!ack) {
            result.frames.push_back(std::move(frame));
            continue;
        }
        auto acked = sent_.onAck(ack->largestAcknowledged, ack->ranges, now, nextPacketNumber_);
        if (acked.acknowledgesUnsentPacket) {
            ++counters_.acksOfUnsentPackets;
            continue;
        }
        anyAck = true;
        if (acked.rttSample) {
            rtt_.update(*acked.rttSample, ack->ackDelayMicroseconds);
        }
        for (SentPacket& packet : acked.newlyAcknowledged) {
            result.acknowledged.push_back(std::move(packet));
        }
    }
    if (anyAck) {
        result.lost = detectLosses(now);
    }
    received_.noteReceived(header->packetNumber, now, packetClass, configuration_);
    return result;
}

std::vector<SentPacket> SimulatedEndpoint::detectLosses(std::uint64_t now) {
    auto lost = sent_.detectLosses(now, rtt_.smoothed, rtt_.variance, configuration_.ackDelayEliciting,
                                   configuration_.ackDelayData);
    counters_.packetsDeclaredLost += lost.size();
    return lost;
}

std::optional<std::uint64_t> SimulatedEndpoint::nextDeadline() const {
    std::optional<std::uint64_t> deadline = received_.ackDeadline;
    if (const auto loss = sent_.nextLossDeadline(rtt_.smoothed, rtt_.variance, configuration_.ackDelayEliciting,
                                                 configuration_.ackDelayData)) {
        deadline = deadline ? std::min(*deadline, *loss) : *loss;
    }
    return deadline;
}

} // namespace druvel::transport
