#include "tests/support/SessionPackets.h"

#include "security/ChaChaPolyPacketCipher.h"
#include "security/SecretKey.h"
#include "transport/PacketCodec.h"

#include <sodium.h>

#include <array>
#include <exception>
#include <memory>
#include <type_traits>

namespace druvel::testsupport {

using namespace transport;

namespace {

std::string channelName(protocol::ChannelID channel) {
    switch (channel) {
    case protocol::ChannelID::control: return "control";
    case protocol::ChannelID::input: return "input";
    case protocol::ChannelID::pointerMotion: return "pointerMotion";
    case protocol::ChannelID::video: return "video";
    case protocol::ChannelID::cursor: return "cursor";
    case protocol::ChannelID::clipboard: return "clipboard";
    case protocol::ChannelID::telemetry: return "telemetry";
    }
    return "?";
}

} // namespace

std::optional<OpenedPacket> openSessionPacket(ByteView datagram, const protocol::PacketCipher& cipher) {
    const auto header = PacketCodec::parseDataHeader(datagram);
    if (!header) {
        return std::nullopt;
    }
    Bytes plaintext;
    try {
        plaintext = cipher.open(datagram.subspan(PacketCodec::dataHeaderSize), header->packetNumber,
                                datagram.first(PacketCodec::dataHeaderSize));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    PacketCodec::DecodedFrames decoded = PacketCodec::decodeFrames(plaintext);
    return OpenedPacket{header->receiverIndex, header->packetNumber, std::move(decoded.frames), decoded.malformed};
}

Bytes sealSessionPacket(ByteView frames, std::uint64_t packetNumber, std::uint32_t receiverIndex,
                        const protocol::PacketCipher& cipher) {
    Bytes datagram = PacketCodec::encodeDataHeader(receiverIndex, packetNumber);
    const Bytes sealed = cipher.seal(frames, packetNumber, datagram);
    datagram.insert(datagram.end(), sealed.begin(), sealed.end());
    return datagram;
}

std::string frameOrder(const std::vector<PacketFrame>& frames) {
    std::string text;
    for (const PacketFrame& frame : frames) {
        if (!text.empty()) {
            text += ' ';
        }
        text += std::visit(
            [](const auto& f) -> std::string {
                using F = std::decay_t<decltype(f)>;
                if constexpr (std::is_same_v<F, AckFrame>) {
                    return "ack";
                } else if constexpr (std::is_same_v<F, ReliableFrame>) {
                    return "rel(" + channelName(f.header.channel) + ")";
                } else if constexpr (std::is_same_v<F, DatagramFrame>) {
                    return "dg(" + channelName(f.channel) + ")";
                } else if constexpr (std::is_same_v<F, VideoFragmentFrame>) {
                    return "frag";
                } else if constexpr (std::is_same_v<F, VideoFECFrame>) {
                    return "parity";
                } else if constexpr (std::is_same_v<F, VideoNACKFrame>) {
                    return "nack";
                } else if constexpr (std::is_same_v<F, CloseFrame>) {
                    return "close";
                } else if constexpr (std::is_same_v<F, PaddingFrame>) {
                    return "pad";
                } else {
                    return "keepalive";
                }
            },
            frame);
    }
    return text;
}

std::shared_ptr<const protocol::PacketCipher> makeRandomPacketCipher() {
    std::array<std::uint8_t, security::SecretKey::size> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    auto cipher = std::make_shared<security::ChaChaPolyPacketCipher>(security::SecretKey(bytes));
    sodium_memzero(bytes.data(), bytes.size());
    return cipher;
}

} // namespace druvel::testsupport
