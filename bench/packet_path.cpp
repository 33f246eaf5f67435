// The transport's per-packet work against the raw baselines: the packet cipher, frame encoding and
// decoding of a full packet, an acknowledgement with 32 ranges, a session core sealing and sending a
// packet, the video sender cutting a 100 KB frame into fragments with parity, the receiver putting it
// back together, and the IK and XX responder handshakes.

#include "bench/BenchSupport.h"
#include "bench/LoopbackSockets.h"
#include "protocol/BinaryMessageCodec.h"
#include "protocol/BinaryVideoFrameMetadataCodec.h"
#include "security/ChaChaPolyPacketCipher.h"
#include "security/NoiseHandshakeFactory.h"
#include "security/SecretKey.h"
#include "security/StaticKeyPair.h"
#include "tests/support/ManualExecutor.h"
#include "tests/support/SessionPackets.h"
#include "tests/support/VideoTestFrames.h"
#include "transport/PacketCodec.h"
#include "transport/RawMonotonicClock.h"
#include "transport/ReceivedPacketTracker.h"
#include "transport/SerialQueueTransportExecutor.h"
#include "transport/SessionCore.h"
#include "transport/VideoItem.h"
#include "transport/VideoReceiver.h"
#include "transport/VideoSender.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace druvel::bench {
namespace {

using namespace druvel::transport;

constexpr std::size_t videoFrameSize = 100'000;
constexpr std::uint64_t frameInterval = 16'667;

security::ChaChaPolyPacketCipher makeCipher() {
    return security::ChaChaPolyPacketCipher{security::SecretKey(ByteView(randomKey()))};
}

void cipherSeal(benchmark::State& state) {
    const auto cipher = makeCipher();
    const Bytes plaintext(framesSize, 0x5A);
    const Bytes header(headerSize, 0x02);
    std::uint64_t counter = 0;
    for (auto _ : state) {
        Bytes sealed = cipher.seal(plaintext, counter++, header);
        benchmark::DoNotOptimize(sealed.data());
    }
}
BENCHMARK(cipherSeal);

void cipherOpen(benchmark::State& state) {
    const auto cipher = makeCipher();
    const Bytes plaintext(framesSize, 0x5A);
    const Bytes header(headerSize, 0x02);
    const Bytes sealed = cipher.seal(plaintext, 7, header);
    for (auto _ : state) {
        Bytes opened = cipher.open(sealed, 7, header);
        benchmark::DoNotOptimize(opened.data());
    }
}
BENCHMARK(cipherOpen);

// A typical full packet: an acknowledgement with a few ranges in front, a reliable fragment, a
// pointer datagram and a video fragment filling the rest.
AckFrame ackWithRanges(std::size_t count) {
    AckFrame ack{10'000, 1'234, {}};
    std::uint64_t upper = 10'000;
    for (std::size_t i = 0; i < count; ++i) {
        ack.ranges.push_back(PacketNumberRange{upper - 5, upper});
        upper -= 9;
    }
    return ack;
}

Bytes encodeTypicalPacket(std::uint64_t packetNumber) {
    Bytes datagram = PacketCodec::encodeDataHeader(0x2222, packetNumber);
    PacketCodec::encodeAck(ackWithRanges(3), datagram);
    const Bytes reliable(120, 0x11);
    PacketCodec::encodeReliable(ReliableFrameHeader{protocol::ChannelID::input, 42, ReliableFrameFlags{}, 0}, reliable,
                                datagram);
    const Bytes pointer(40, 0x22);
    PacketCodec::encodeDatagram(protocol::ChannelID::pointerMotion, pointer, datagram);
    const std::size_t room = headerSize + framesSize - datagram.size() - VideoFragmentItem::frameOverhead;
    const Bytes video(room, 0x33);
    VideoFragmentHeader fragment;
    fragment.frameNumber = protocol::FrameNumber{7};
    fragment.fragmentCount = 90;
    fragment.length = static_cast<std::uint16_t>(video.size());
    PacketCodec::encodeVideoFragment(fragment, video, datagram);
    return datagram;
}

void packetEncode(benchmark::State& state) {
    std::uint64_t packetNumber = 0;
    for (auto _ : state) {
        Bytes datagram = encodeTypicalPacket(packetNumber++);
        benchmark::DoNotOptimize(datagram.data());
    }
}
BENCHMARK(packetEncode);

void packetDecode(benchmark::State& state) {
    const Bytes datagram = encodeTypicalPacket(99);
    for (auto _ : state) {
        const auto header = PacketCodec::parseDataHeader(datagram);
        auto decoded = PacketCodec::decodeFrames(ByteView(datagram).subspan(headerSize));
        benchmark::DoNotOptimize(header);
        benchmark::DoNotOptimize(decoded.frames.data());
    }
}
BENCHMARK(packetDecode);

// The receiver's tracker with 32 gaps makes the acknowledgement, the sender decodes it.
void ackFrame32Ranges(benchmark::State& state) {
    TransportConfiguration configuration;
    ReceivedPacketTracker tracker;
    std::uint64_t now = 1'000'000;
    for (std::uint64_t pn = 0; pn < 32 * 4; ++pn) {
        if (pn % 4 != 3) {
            tracker.noteReceived(pn, now, ReceivedPacketTracker::PacketClass::ackEliciting, configuration);
        }
    }
    for (auto _ : state) {
        const auto ack = tracker.makeAckFrame(++now, framesSize);
        Bytes encoded;
        PacketCodec::encodeAck(*ack, encoded);
        auto decoded = PacketCodec::decodeFrames(encoded);
        benchmark::DoNotOptimize(decoded.frames.data());
    }
    const auto ack = tracker.makeAckFrame(now, framesSize);
    state.counters["ranges"] = static_cast<double>(ack ? ack->ranges.size() : 0);
}
BENCHMARK(ackFrame32Ranges);

// A path that sends each datagram on the connected loopback socket.
class SocketPath final : public DatagramPath {
public:
    explicit SocketPath(LoopbackSockets& sockets) : sockets_(sockets) {}
    std::string endpointDescription() const override { return "127.0.0.1"; }
    void send(ByteView datagram) override {
        scratch_.assign(datagram.begin(), datagram.end());
        sockets_.sendOne(scratch_);
    }

private:
    LoopbackSockets& sockets_;
    Bytes scratch_;
};

// A session core sends a 1,100-byte telemetry datagram: the message is queued, the packet built,
// sealed and sent with sendto. Every 32 packets the peer's acknowledgement of all of them comes back
// (so the in-flight record stays as short as a live session keeps it) and the socket is drained.
void sessionSealAndSend(benchmark::State& state) {
    LoopbackSockets sockets;
    testsupport::ManualExecutor manual;
    const auto queue = manual.makeQueue("druvel.transport.bench");
    const auto executor =
        std::make_shared<SerialQueueTransportExecutor>(queue, std::make_shared<RawMonotonicClock>());
    const auto sendCipher = testsupport::makeRandomPacketCipher();
    const auto receiveCipher = testsupport::makeRandomPacketCipher();
    SessionCore::Parameters parameters;
    parameters.role = SessionCore::Role::responder;
    parameters.localIndex = 1;
    parameters.peerIndex = 2;
    parameters.result.sendCipher = sendCipher;
    parameters.result.receiveCipher = receiveCipher;
    parameters.path = std::make_shared<SocketPath>(sockets);
    parameters.isPeerPaired = true;
    parameters.initialRTTSample = 1'000;
    parameters.messageCodec = std::make_shared<protocol::BinaryMessageCodec>();
    parameters.metadataCodec = std::make_shared<protocol::BinaryVideoFrameMetadataCodec>();
    std::shared_ptr<SessionCore> core;
    queue->runSync([&] {
        core = std::make_shared<SessionCore>(std::move(parameters), executor);
        core->start();
    });
    std::array<Bytes, 32> buffers;
    for (auto& buffer : buffers) {
        buffer = Bytes(2048);
    }
    const Bytes message(1'100, 0x44);
    std::uint64_t peerPacketNumber = 0;
    std::uint64_t count = 0;
    for (auto _ : state) {
        queue->runSync([&] { core->send(message, protocol::ChannelID::telemetry); });
        if (++count % 32 == 0) {
            queue->runSync([&] {
                const std::uint64_t largest = core->nextPacketNumber() - 1;
                Bytes frames;
                PacketCodec::encodeAck(AckFrame{largest, 0, {PacketNumberRange{0, largest}}}, frames);
                const Bytes datagram = testsupport::sealSessionPacket(frames, peerPacketNumber, 1, *receiveCipher);
                core->receive(datagram, peerPacketNumber++, nullptr);
            });
            sockets.drain(buffers);
        }
    }
    state.counters["packets_per_op"] =
        static_cast<double>(core->counters().packetsSent) / static_cast<double>(state.iterations());
    queue->runSync([&] { core.reset(); });
}
BENCHMARK(sessionSealAndSend);

// The items of one 100 KB frame as the receiver decodes them, and the number of packets they fill.
struct VideoPackets {
    std::vector<PacketFrame> frames;
    std::size_t packets = 0;
};

VideoPackets makeVideoPackets() {
    VideoSender sender;
    protocol::VideoFrameMetadata metadata;
    metadata.frameNumber = protocol::FrameNumber{0};
    metadata.flags = protocol::VideoFrameFlags::keyframe;
    sender.enqueue(test::serializedVideoFrameOfSize(0, 0, videoFrameSize, true, 1'000), metadata, 0);
    VideoPackets result;
    Bytes packet;
    const auto room = static_cast<std::int64_t>(framesSize - SessionCore::maxAckSizeInFront);
    while (sender.hasPendingItems()) {
        const auto item = sender.nextItem(room - static_cast<std::int64_t>(packet.size()), 0);
        if (!item) {
            auto decoded = PacketCodec::decodeFrames(packet);
            result.frames.insert(result.frames.end(), decoded.frames.begin(), decoded.frames.end());
            ++result.packets;
            packet.clear();
            continue;
        }
        appendVideoItem(*item, packet);
    }
    if (!packet.empty()) {
        auto decoded = PacketCodec::decodeFrames(packet);
        result.frames.insert(result.frames.end(), decoded.frames.begin(), decoded.frames.end());
        ++result.packets;
    }
    return result;
}

const VideoPackets& videoPackets() {
    static const VideoPackets packets = makeVideoPackets();
    return packets;
}

// The sender cuts a 100 KB frame into fragments with parity (10 %) and writes them into packets.
void videoSenderFragments(benchmark::State& state) {
    VideoSender sender;
    const Bytes serialized = test::serializedVideoFrameOfSize(0, 0, videoFrameSize, false, 1'000);
    const auto room = static_cast<std::int64_t>(framesSize - SessionCore::maxAckSizeInFront);
    std::uint64_t now = 0;
    std::uint32_t number = 0;
    Bytes packet;
    packet.reserve(framesSize);
    for (auto _ : state) {
        protocol::VideoFrameMetadata metadata;
        metadata.frameNumber = protocol::FrameNumber{number++};
        sender.enqueue(serialized, metadata, now);
        while (sender.hasPendingItems()) {
            const auto item = sender.nextItem(room - static_cast<std::int64_t>(packet.size()), now);
            if (!item) {
                benchmark::DoNotOptimize(packet.data());
                packet.clear();
                continue;
            }
            appendVideoItem(*item, packet);
        }
        packet.clear();
        now += frameInterval;
        sender.pruneHistory(now);
    }
    state.counters["packets_per_frame"] = static_cast<double>(videoPackets().packets);
}
BENCHMARK(videoSenderFragments);

// The receiver takes every fragment and parity item of a 100 KB frame and hands the frame up.
void videoReceiverReassembly(benchmark::State& state) {
    VideoReceiver receiver;
    receiver.inspect = test::videoFrameInspector();
    std::vector<PacketFrame> frames = videoPackets().frames;
    std::uint32_t number = 0;
    std::uint64_t now = 0;
    std::size_t delivered = 0;
    for (auto _ : state) {
        for (PacketFrame& frame : frames) {
            if (auto* fragment = std::get_if<VideoFragmentFrame>(&frame)) {
                fragment->header.frameNumber = protocol::FrameNumber{number};
                receiver.receiveFragment(fragment->header, fragment->payload, now);
            } else if (auto* fec = std::get_if<VideoFECFrame>(&frame)) {
                fec->header.frameNumber = protocol::FrameNumber{number};
                receiver.receiveFEC(fec->header, fec->payload, now);
            }
        }
        delivered += receiver.drainEvents(now, 1'000).size();
        ++number;
        now += frameInterval;
    }
    state.counters["delivered_share"] = static_cast<double>(delivered) / static_cast<double>(state.iterations());
}
BENCHMARK(videoReceiverReassembly);

// The responder's side of an IK handshake: read the first message, write the reply, split.
void ikResponderHandshake(benchmark::State& state) {
    const security::NoiseHandshakeFactory responderFactory(security::StaticKeyPair::generate());
    const security::NoiseHandshakeFactory initiatorFactory(security::StaticKeyPair::generate());
    const Bytes prologue(8, 0x01);
    auto initiator = initiatorFactory.makeInitiator(responderFactory.staticKey().publicKey(), prologue);
    const Bytes first = initiator->writeMessage(Bytes(60, 0x61));
    for (auto _ : state) {
        auto responder = responderFactory.makeResponder(protocol::HandshakePattern::ik, prologue);
        benchmark::DoNotOptimize(responder->readMessage(first));
        benchmark::DoNotOptimize(responder->writeMessage(Bytes(60, 0x62)));
        auto result = responder->split();
        benchmark::DoNotOptimize(result.sendCipher.get());
    }
}
BENCHMARK(ikResponderHandshake);

// The responder's side of an XX handshake (the initiator's work is not timed).
void xxResponderHandshake(benchmark::State& state) {
    const security::NoiseHandshakeFactory responderFactory(security::StaticKeyPair::generate());
    const security::NoiseHandshakeFactory initiatorFactory(security::StaticKeyPair::generate());
    const Bytes prologue(8, 0x01);
    for (auto _ : state) {
        state.PauseTiming();
        auto initiator = initiatorFactory.makeInitiator(std::nullopt, prologue);
        const Bytes first = initiator->writeMessage({});
        state.ResumeTiming();
        auto responder = responderFactory.makeResponder(protocol::HandshakePattern::xx, prologue);
        benchmark::DoNotOptimize(responder->readMessage(first));
        const Bytes second = responder->writeMessage(Bytes(60, 0x62));
        state.PauseTiming();
        benchmark::DoNotOptimize(initiator->readMessage(second));
        const Bytes third = initiator->writeMessage(Bytes(60, 0x63));
        state.ResumeTiming();
        benchmark::DoNotOptimize(responder->readMessage(third));
        auto result = responder->split();
        benchmark::DoNotOptimize(result.sendCipher.get());
    }
}
BENCHMARK(xxResponderHandshake);

const bool registered = [] {
    const double packets = static_cast<double>(videoPackets().packets);
    addComparison({"cipherSeal", "rawSeal1200", 1, ""});
    addComparison({"cipherOpen", "rawOpen1200", 1, ""});
    addComparison({"packetEncode", "rawSeal1200", 1, "frames of a full packet, no crypto"});
    addComparison({"packetDecode", "rawOpen1200", 1, "frames of a full packet, no crypto"});
    addComparison({"ackFrame32Ranges", "rawOpen1200", 1, "make + encode + decode"});
    addComparison({"sessionSealAndSend", "rawSealSendto", 1, ""});
    addComparison({"videoSenderFragments", "rawSeal1200", packets, "100 KB frame"});
    addComparison({"videoReceiverReassembly", "rawOpen1200", packets, "100 KB frame"});
    addComparison({"ikResponderHandshake", "rawX25519", 5, "4 DH + 1 key pair"});
    addComparison({"xxResponderHandshake", "rawX25519", 4, "3 DH + 1 key pair"});
    return true;
}();

} // namespace
} // namespace druvel::bench
