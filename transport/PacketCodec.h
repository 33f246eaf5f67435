#pragma once

#include "platform/Bytes.h"
#include "protocol/HandshakeEnvelope.h"
#include "transport/AckFrame.h"
#include "transport/FrameType.h"
#include "transport/PacketHeader.h"
#include "transport/PacketFrame.h"
#include "transport/PacketNumberRange.h"
#include "transport/PacketReader.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace druvel::transport {

// Encoders and decoders of every datagram and frame the transport sends.
//
// Three kinds of datagram, told apart by their first byte: a handshake datagram carries one Noise
// message in a 17-byte envelope; a data datagram is a 16-byte clear header (the associated data)
// followed by the sealed frames and their 16-byte tag; a 3-byte retry datagram tells an initiator to
// slow down. All fixed-width integers are little-endian.
//
// Decoders throw TransportWireError; the data-header and retry parsers return nothing instead.
// Encoders have preconditions (payloads and lists of at most 65535, ordered ack ranges) that the
// session core and the engines always meet; they are asserted in debug builds.
struct PacketCodec {
    PacketCodec() = delete;

    static constexpr std::size_t handshakeHeaderSize = 17;
    // The prologue covers the envelope's first 15 bytes: everything before the Noise message's length.
    static constexpr std::size_t prologueEnvelopeBytes = 15;
    static constexpr std::string_view prologuePrefix = "druvel/1";
    static constexpr std::size_t retryDatagramSize = 3;
    static constexpr std::size_t dataHeaderSize = 16;
    static constexpr std::size_t authenticationTagSize = 16;
    // Frame bytes a sender puts into one data packet at most.
    static constexpr std::size_t maxFramesSize = 1200;
    // The largest data datagram any sender produces. Longer ones are dropped before their header is
    // parsed (see exceedsDataDatagramLimit).
    static constexpr std::size_t maxDataDatagramSize = dataHeaderSize + maxFramesSize + authenticationTagSize;
    // Datagrams are received into buffers of this size: larger than any valid datagram, so that an
    // oversized one is seen as oversized. A datagram that did not fit is reported truncated by the
    // socket and dropped whole, never processed as a cut-down prefix.
    static constexpr std::size_t receiveBufferSize = 2048;
    // Ranges one ack frame may carry.
    static constexpr std::uint64_t maxAckRanges = 256;
    // Largest value a varint can hold; the writer saturates at it.
    static constexpr std::uint64_t maxVarint = (std::uint64_t{1} << 62) - 1;

    // --- handshake datagrams ---

    // 17 bytes of envelope, then the Noise message (at most 65535 bytes).
    static Bytes encodeHandshake(const protocol::HandshakeEnvelope& envelope);
    // Bytes after the Noise message are ignored.
    static protocol::HandshakeEnvelope decodeHandshake(ByteView datagram);
    // A handshake datagram's envelope read in place, its Noise message a view into the datagram.
    struct HandshakeView {
        protocol::ProtocolVersion protocolVersion;
        protocol::HandshakePattern pattern = protocol::HandshakePattern::xx;
        std::uint8_t messageIndex = 0;
        std::uint32_t senderIndex = 0;
        std::uint32_t receiverIndex = 0;
        ByteView noiseMessage;
        // The message itself: the envelope and the Noise message, every byte a reader reads, and
        // nothing after them. Two datagrams that agree here are the same handshake message, whatever
        // follows it; this is what tells a repeat from a new message.
        ByteView message;
    };
    // The same reading as decodeHandshake without copying or throwing: nothing for a datagram that
    // decodeHandshake would refuse. For the host's receive path, where most of a flood is refused.
    static std::optional<HandshakeView> parseHandshake(ByteView datagram) noexcept;
    // "druvel/1" followed by the datagram's first 15 bytes (all of them when it is shorter).
    static Bytes handshakePrologue(ByteView handshakeDatagram);

    // --- retry datagrams ---

    static Bytes encodeRetry(std::uint16_t delayMilliseconds);
    // The delay, or nothing unless the datagram has at least 3 bytes and starts with the retry kind.
    static std::optional<std::uint16_t> parseRetry(ByteView datagram);

    // --- data datagrams ---

    // The 16 header bytes, in a buffer with room for a whole data datagram.
    static Bytes encodeDataHeader(std::uint32_t receiverIndex, std::uint64_t packetNumber);
    // The header, or nothing unless the datagram holds a header and a tag (32 bytes or more), starts
    // with the data kind and has zero bytes 1 to 3.
    static std::optional<PacketHeader> parseDataHeader(ByteView datagram);
    // True for data datagrams longer than any sender produces; their caller drops and counts them
    // instead of spending a decryption on them.
    static constexpr bool exceedsDataDatagramLimit(std::size_t datagramSize) {
        return datagramSize > maxDataDatagramSize;
    }

    // --- frames ---

    // Appends an ack frame. An empty range list is written as the single range [largest, largest];
    // otherwise the ranges come newest first, the first ending at largestAcknowledged and each next one
    // ending at least two below the start of the one before it; at most 256 ranges.
    static void encodeAck(std::uint64_t largestAcknowledged, std::uint32_t ackDelayMicroseconds,
                          std::span<const PacketNumberRange> ranges, Bytes& buffer);
    static void encodeAck(const AckFrame& frame, Bytes& buffer);
    // Appends a datagram frame (payload of at most 65535 bytes).
    static void encodeDatagram(protocol::ChannelID channel, ByteView payload, Bytes& buffer);
    // Appends a video parity frame; the length field is the payload's size.
    static void encodeVideoFEC(const VideoFECHeader& header, ByteView payload, Bytes& buffer);
    // Appends a reliable frame / a video fragment frame; the length field is the payload's size. The
    // payload is a view so that fragments are written straight from the message or frame they cut.
    static void encodeReliable(const ReliableFrameHeader& header, ByteView payload, Bytes& buffer);
    static void encodeVideoFragment(const VideoFragmentHeader& header, ByteView payload, Bytes& buffer);
    // Appends any frame.
    static void encodeFrame(const PacketFrame& frame, Bytes& buffer);

    // Decodes the frame at the reader's position (an empty remainder is truncated).
    static PacketFrame decodeFrame(PacketReader& reader);

    struct DecodedFrames {
        std::vector<PacketFrame> frames;
        // A frame failed to decode; `frames` holds those before it.
        bool malformed = false;
        bool operator==(const DecodedFrames&) const = default;
    };
    // Decodes frames from `startOffset` to the end of the plaintext. A padding frame ends the list and
    // is not returned; the first frame that fails to decode ends it with `malformed` set.
    static DecodedFrames decodeFrames(ByteView plaintext, std::size_t startOffset = 0);

    // --- integer helpers ---

    static void appendU16(Bytes& buffer, std::uint16_t value);
    static void appendU32(Bytes& buffer, std::uint32_t value);
    static void appendU64(Bytes& buffer, std::uint64_t value);
    // Shortest form; any value of 2^62 or more is written as 2^62 - 1 in 8 bytes.
    static void appendVarint(Bytes& buffer, std::uint64_t value);

private:
    static AckFrame decodeAckBody(PacketReader& reader);
};

} // namespace druvel::transport
