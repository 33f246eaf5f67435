#include "transport/PacketCodec.h"

#include "protocol/DruvelConstants.h"
#include "transport/TransportWireError.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <utility>
#include <variant>

namespace druvel::transport {

static_assert(PacketCodec::maxDataDatagramSize == protocol::DruvelConstants::maxDatagramSize);
static_assert(PacketCodec::receiveBufferSize > PacketCodec::maxDataDatagramSize);

using protocol::HandshakeEnvelope;

// --- integer helpers ---

void PacketCodec::appendU16(Bytes& buffer, std::uint16_t value) {
    buffer.push_back(static_cast<std::uint8_t>(value));
    buffer.push_back(static_cast<std::uint8_t>(value >> 8));
}

void PacketCodec::appendU32(Bytes& buffer, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        buffer.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

void PacketCodec::appendU64(Bytes& buffer, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        buffer.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

void PacketCodec::appendVarint(Bytes& buffer, std::uint64_t value) {
    value = std::min(value, maxVarint);
    std::size_t length;
    std::uint8_t lengthBits;
    if (value < (std::uint64_t{1} << 6)) {
        length = 1;
        lengthBits = 0x00;
    } else if (value < (std::uint64_t{1} << 14)) {
        length = 2;
        lengthBits = 0x40;
    } else if (value < (std::uint64_t{1} << 30)) {
        length = 4;
        lengthBits = 0x80;
    } else {
        length = 8;
        lengthBits = 0xC0;
    }
    for (std::size_t i = 0; i < length; ++i) {
        auto byte = static_cast<std::uint8_t>(value >> (8 * (length - 1 - i)));
        if (i == 0) {
            byte |= lengthBits;
        }
        buffer.push_back(byte);
    }
}

// --- handshake datagrams ---

Bytes PacketCodec::encodeHandshake(const HandshakeEnvelope& envelope) {
    assert(envelope.noiseMessage.size() <= std::numeric_limits<std::uint16_t>::max());
    Bytes out;
    out.reserve(handshakeHeaderSize + envelope.noiseMessage.size());
    out.push_back(rawValue(PacketKind::handshake));
    appendU16(out, envelope.protocolVersion.major);
    appendU16(out, envelope.protocolVersion.minor);
    out.push_back(static_cast<std::uint8_t>(envelope.pattern));
    out.push_back(envelope.messageIndex);
    appendU32(out, envelope.senderIndex);
    appendU32(out, envelope.receiverIndex);
    appendU16(out, static_cast<std::uint16_t>(envelope.noiseMessage.size()));
    out.insert(out.end(), envelope.noiseMessage.begin(), envelope.noiseMessage.end());
    return out;
}

HandshakeEnvelope PacketCodec::decodeHandshake(ByteView datagram) {
    if (datagram.empty()) {
        throw TransportWireError::truncated();
    }
    if (datagram[0] != rawValue(PacketKind::handshake)) {
        throw TransportWireError::malformed("kind");
    }
    if (datagram.size() < 6) {
        throw TransportWireError::truncated();
    }
    const auto pattern = protocol::handshakePatternFromRaw(datagram[5]);
    if (!pattern) {
        throw TransportWireError::malformed("pattern");
    }
    PacketReader reader(datagram, 1);
    HandshakeEnvelope envelope;
    envelope.protocolVersion.major = reader.readU16();
    envelope.protocolVersion.minor = reader.readU16();
    envelope.pattern = *pattern;
    reader.readU8();
    envelope.messageIndex = reader.readU8();
    envelope.senderIndex = reader.readU32();
    envelope.receiverIndex = reader.readU32();
    const std::uint16_t length = reader.readU16();
    const ByteView message = reader.readBytes(length);
    envelope.noiseMessage.assign(message.begin(), message.end());
    return envelope;
}

std::optional<PacketCodec::HandshakeView> PacketCodec::parseHandshake(ByteView datagram) noexcept {
    constexpr std::size_t envelopeSize = 17;
    if (datagram.size() < envelopeSize || datagram[0] != rawValue(PacketKind::handshake)) {
        return std::nullopt;
    }
    const auto pattern = protocol::handshakePatternFromRaw(datagram[5]);
    if (!pattern) {
        return std::nullopt;
    }
    // Little-endian, as PacketReader reads.
    const auto u16 = [&](std::size_t at) {
        return static_cast<std::uint16_t>(datagram[at] | (static_cast<unsigned>(datagram[at + 1]) << 8));
    };
    const auto u32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(u16(at)) | (static_cast<std::uint32_t>(u16(at + 2)) << 16);
    };
    const std::size_t length = u16(15);
    if (datagram.size() - envelopeSize < length) {
        return std::nullopt;
    }
    HandshakeView view;
    view.protocolVersion.major = u16(1);
    view.protocolVersion.minor = u16(3);
    view.pattern = *pattern;
    view.messageIndex = datagram[6];
    view.senderIndex = u32(7);
    view.receiverIndex = u32(11);
    view.noiseMessage = datagram.subspan(envelopeSize, length);
    view.message = datagram.first(envelopeSize + length);
    return view;
}

Bytes PacketCodec::handshakePrologue(ByteView handshakeDatagram) {
    Bytes prologue(prologuePrefix.begin(), prologuePrefix.end());
    const std::size_t count = std::min(handshakeDatagram.size(), prologueEnvelopeBytes);
    prologue.insert(prologue.end(), handshakeDatagram.begin(), handshakeDatagram.begin() + count);
    return prologue;
}

// --- retry datagrams ---

Bytes PacketCodec::encodeRetry(std::uint16_t delayMilliseconds) {
    Bytes out{rawValue(PacketKind::retry)};
    appendU16(out, delayMilliseconds);
    return out;
}

std::optional<std::uint16_t> PacketCodec::parseRetry(ByteView datagram) {
    if (datagram.size() < retryDatagramSize || datagram[0] != rawValue(PacketKind::retry)) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(datagram[1] | (static_cast<unsigned>(datagram[2]) << 8));
}

// --- data datagrams ---

Bytes PacketCodec::encodeDataHeader(std::uint32_t receiverIndex, std::uint64_t packetNumber) {
    Bytes out;
    out.reserve(maxDataDatagramSize);
    out.push_back(rawValue(PacketKind::data));
    out.push_back(0);
    appendU16(out, 0);
    appendU32(out, receiverIndex);
    appendU64(out, packetNumber);
    return out;
}

std::optional<PacketHeader> PacketCodec::parseDataHeader(ByteView datagram) {
    if (datagram.size() < dataHeaderSize + authenticationTagSize) {
        return std::nullopt;
    }
    if (datagram[0] != rawValue(PacketKind::data) || datagram[1] != 0 || datagram[2] != 0 ||
        datagram[3] != 0) {
        return std::nullopt;
    }
    PacketReader reader(datagram.first(dataHeaderSize), 4);
    PacketHeader header;
    header.kind = PacketKind::data;
    header.receiverIndex = reader.readU32();
    header.packetNumber = reader.readU64();
    return header;
}

// --- ack frames ---

void PacketCodec::encodeAck(std::uint64_t largestAcknowledged, std::uint32_t ackDelayMicroseconds,
                            std::span<const PacketNumberRange> ranges, Bytes& buffer) {
    const PacketNumberRange single{largestAcknowledged, largestAcknowledged};
    if (ranges.empty()) {
        ranges = std::span<const PacketNumberRange>(&single, 1);
    }
    assert(ranges.size() <= maxAckRanges);
    assert(ranges.front().upperBound == largestAcknowledged);
    assert(ranges.front().lowerBound <= largestAcknowledged);

    buffer.push_back(rawValue(FrameType::ack));
    appendVarint(buffer, largestAcknowledged);
    appendVarint(buffer, ackDelayMicroseconds);
    appendVarint(buffer, ranges.size());
    appendVarint(buffer, largestAcknowledged - ranges.front().lowerBound);
    std::uint64_t previousLow = ranges.front().lowerBound;
    for (std::size_t i = 1; i < ranges.size(); ++i) {
        const PacketNumberRange& range = ranges[i];
        assert(range.lowerBound <= range.upperBound);
        assert(previousLow >= 2 && range.upperBound <= previousLow - 2);
        appendVarint(buffer, previousLow - range.upperBound - 2);
        appendVarint(buffer, range.upperBound - range.lowerBound);
        previousLow = range.lowerBound;
    }
}

void PacketCodec::encodeAck(const AckFrame& frame, Bytes& buffer) {
    encodeAck(frame.largestAcknowledged, frame.ackDelayMicroseconds, frame.ranges, buffer);
}

AckFrame PacketCodec::decodeAckBody(PacketReader& reader) {
    AckFrame frame;
    frame.largestAcknowledged = reader.readVarint();
    frame.ackDelayMicroseconds = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(reader.readVarint(), std::numeric_limits<std::uint32_t>::max()));
    const std::uint64_t count = reader.readVarint();
    const std::uint64_t firstRange = reader.readVarint();
    if (count == 0 || count > maxAckRanges) {
        throw TransportWireError::malformed("ack range count");
    }
    if (firstRange > frame.largestAcknowledged) {
        throw TransportWireError::malformed("ack first range");
    }
    frame.ranges.reserve(static_cast<std::size_t>(count));
    std::uint64_t low = frame.largestAcknowledged - firstRange;
    frame.ranges.push_back({low, frame.largestAcknowledged});
    for (std::uint64_t i = 1; i < count; ++i) {
        const std::uint64_t gap = reader.readVarint();
        const std::uint64_t length = reader.readVarint();
        if (gap > std::numeric_limits<std::uint64_t>::max() - 3 || gap + 2 > low) {
            throw TransportWireError::malformed("ack gap");
        }
        const std::uint64_t high = low - gap - 2;
        if (length > high) {
            throw TransportWireError::malformed("ack range");
        }
        low = high - length;
        frame.ranges.push_back({low, high});
    }
    return frame;
}

// --- other frames ---

namespace {

std::uint16_t payloadLength(ByteView payload) {
    assert(payload.size() <= std::numeric_limits<std::uint16_t>::max());
    return static_cast<std::uint16_t>(payload.size());
}

void appendPayload(Bytes& buffer, ByteView payload) { buffer.insert(buffer.end(), payload.begin(), payload.end()); }

Bytes copyOf(ByteView view) { return Bytes(view.begin(), view.end()); }

protocol::ChannelID readChannel(PacketReader& reader) {
    const auto channel = protocol::channelFromRaw(reader.readU8());
    if (!channel) {
        throw TransportWireError::malformed("channel");
    }
    return *channel;
}

} // namespace

void PacketCodec::encodeDatagram(protocol::ChannelID channel, ByteView payload, Bytes& buffer) {
    buffer.push_back(rawValue(FrameType::datagram));
    buffer.push_back(protocol::rawValue(channel));
    appendU16(buffer, payloadLength(payload));
    appendPayload(buffer, payload);
}

void PacketCodec::encodeVideoFEC(const VideoFECHeader& header, ByteView payload, Bytes& buffer) {
    buffer.push_back(rawValue(FrameType::videoFEC));
    buffer.push_back(header.streamID.rawValue);
    appendU32(buffer, header.frameNumber.rawValue);
    appendU16(buffer, header.fragmentCount);
    appendU16(buffer, header.firstFragment);
    buffer.push_back(header.groupSize);
    appendU16(buffer, header.lengthXOR);
    appendU16(buffer, payloadLength(payload));
    appendPayload(buffer, payload);
}

void PacketCodec::encodeReliable(const ReliableFrameHeader& header, ByteView payload, Bytes& buffer) {
    buffer.push_back(rawValue(FrameType::reliable));
    buffer.push_back(protocol::rawValue(header.channel));
    appendU32(buffer, header.sequence);
    buffer.push_back(header.flags.rawValue);
    appendU16(buffer, payloadLength(payload));
    appendPayload(buffer, payload);
}

void PacketCodec::encodeVideoFragment(const VideoFragmentHeader& header, ByteView payload, Bytes& buffer) {
    buffer.push_back(rawValue(FrameType::videoFragment));
    buffer.push_back(header.streamID.rawValue);
    appendU32(buffer, header.frameNumber.rawValue);
    appendU16(buffer, header.fragmentIndex);
    appendU16(buffer, header.fragmentCount);
    appendU16(buffer, payloadLength(payload));
    appendPayload(buffer, payload);
}

void PacketCodec::encodeFrame(const PacketFrame& frame, Bytes& buffer) {
    struct Encoder {
        Bytes& buffer;
        void operator()(const AckFrame& f) const { encodeAck(f, buffer); }
        void operator()(const ReliableFrame& f) const { encodeReliable(f.header, f.payload, buffer); }
        void operator()(const DatagramFrame& f) const { encodeDatagram(f.channel, f.payload, buffer); }
        void operator()(const VideoFragmentFrame& f) const { encodeVideoFragment(f.header, f.payload, buffer); }
        void operator()(const VideoFECFrame& f) const { encodeVideoFEC(f.header, f.payload, buffer); }
        void operator()(const VideoNACKFrame& f) const {
            assert(f.missingFragments.size() <= std::numeric_limits<std::uint16_t>::max());
            buffer.push_back(rawValue(FrameType::videoNACK));
            buffer.push_back(f.streamID.rawValue);
            appendU32(buffer, f.frameNumber.rawValue);
            appendU16(buffer, static_cast<std::uint16_t>(f.missingFragments.size()));
            for (const std::uint16_t index : f.missingFragments) {
                appendU16(buffer, index);
            }
        }
        void operator()(const CloseFrame& f) const {
            buffer.push_back(rawValue(FrameType::close));
            buffer.push_back(protocol::rawValue(f.reason));
        }
        void operator()(const PaddingFrame&) const { buffer.push_back(rawValue(FrameType::padding)); }
        void operator()(const KeepaliveFrame&) const { buffer.push_back(rawValue(FrameType::keepalive)); }
    };
    std::visit(Encoder{buffer}, frame);
}

PacketFrame PacketCodec::decodeFrame(PacketReader& reader) {
    const auto type = frameTypeFromRaw(reader.readU8());
    if (!type) {
        throw TransportWireError::malformed("frame type");
    }
    switch (*type) {
    case FrameType::padding:
        return PaddingFrame{};
    case FrameType::keepalive:
        return KeepaliveFrame{};
    case FrameType::ack:
        return decodeAckBody(reader);
    case FrameType::reliable: {
        ReliableFrame frame;
        frame.header.channel = readChannel(reader);
        frame.header.sequence = reader.readU32();
        frame.header.flags = ReliableFrameFlags{reader.readU8()};
        frame.header.length = reader.readU16();
        frame.payload = copyOf(reader.readBytes(frame.header.length));
        return frame;
    }
    case FrameType::datagram: {
        DatagramFrame frame;
        frame.channel = readChannel(reader);
        const std::uint16_t length = reader.readU16();
        frame.payload = copyOf(reader.readBytes(length));
        return frame;
    }
    case FrameType::videoFragment: {
        VideoFragmentFrame frame;
        frame.header.streamID.rawValue = reader.readU8();
        frame.header.frameNumber.rawValue = reader.readU32();
        frame.header.fragmentIndex = reader.readU16();
        frame.header.fragmentCount = reader.readU16();
        frame.header.length = reader.readU16();
        if (frame.header.fragmentCount == 0 || frame.header.fragmentIndex >= frame.header.fragmentCount) {
            throw TransportWireError::malformed("fragment index");
        }
        frame.payload = copyOf(reader.readBytes(frame.header.length));
        return frame;
    }
    case FrameType::videoFEC: {
        VideoFECFrame frame;
        frame.header.streamID.rawValue = reader.readU8();
        frame.header.frameNumber.rawValue = reader.readU32();
        frame.header.fragmentCount = reader.readU16();
        frame.header.firstFragment = reader.readU16();
        frame.header.groupSize = reader.readU8();
        frame.header.lengthXOR = reader.readU16();
        frame.header.length = reader.readU16();
        if (frame.header.groupSize == 0 || frame.header.fragmentCount == 0 ||
            frame.header.firstFragment >= frame.header.fragmentCount) {
            throw TransportWireError::malformed("fec group");
        }
        frame.payload = copyOf(reader.readBytes(frame.header.length));
        return frame;
    }
    case FrameType::videoNACK: {
        VideoNACKFrame frame;
        frame.streamID.rawValue = reader.readU8();
        frame.frameNumber.rawValue = reader.readU32();
        const std::uint16_t count = reader.readU16();
        // Checked before anything is allocated for the list.
        if (reader.remaining() < std::size_t{2} * count) {
            throw TransportWireError::truncated();
        }
        frame.missingFragments.reserve(count);
        for (std::uint16_t i = 0; i < count; ++i) {
            frame.missingFragments.push_back(reader.readU16());
        }
        return frame;
    }
    case FrameType::close: {
        // Reasons this side does not know are read as a protocol error.
        const auto reason = protocol::goodbyeReasonFromRaw(reader.readU8());
        return CloseFrame{reason.value_or(protocol::GoodbyeReason::protocolError)};
    }
    }
    throw TransportWireError::malformed("frame type");
}

PacketCodec::DecodedFrames PacketCodec::decodeFrames(ByteView plaintext, std::size_t startOffset) {
    DecodedFrames result;
    PacketReader reader(plaintext, startOffset);
    while (!reader.isAtEnd()) {
        try {
            PacketFrame frame = decodeFrame(reader);
            if (std::holds_alternative<PaddingFrame>(frame)) {
                break;
            }
            result.frames.push_back(std::move(frame));
        } catch (const TransportWireError&) {
            result.malformed = true;
            break;
        }
    }
    return result;
}

} // namespace druvel::transport
