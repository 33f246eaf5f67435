// Two session cores over real loopback UDP sockets, each on its own transport queue (an Asio serial
// queue on a thread of its own, the raw monotonic clock): small reliable messages per second with
// their one-way latency, bulk reliable throughput on the clipboard channel, and video at 60 frames
// per second of 100 KB each. The raw baselines are single datagrams on loopback.

#include "bench/BenchSupport.h"
#include "bench/LoopbackSockets.h"
#include "platform/AsioSerialQueue.h"
#include "protocol/BinaryMessageCodec.h"
#include "protocol/BinaryVideoFrameMetadataCodec.h"
#include "protocol/ClipboardMessages.h"
#include "protocol/InputMessages.h"
#include "tests/support/SessionPackets.h"
#include "tests/support/VideoTestFrames.h"
#include "transport/PacketCodec.h"
#include "transport/RawMonotonicClock.h"
#include "transport/SerialQueueTransportExecutor.h"
#include "transport/SessionCore.h"

#include <asio.hpp>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace druvel::bench {
namespace {

using namespace druvel::transport;
using asio::ip::udp;

std::uint64_t nowMicroseconds() {
    static RawMonotonicClock clock;
    return clock.now();
}

// What the receiving side saw, read by the benchmark thread while the queue thread writes.
class CountingSink final : public SessionEventSink {
public:
    void reportState(const TransportState&) override {}
    void reportMessage(const protocol::SessionMessage& message) override {
        const std::uint64_t now = nowMicroseconds();
        if (const auto* input = std::get_if<protocol::InputEvent>(&message)) {
            if (const auto* key = std::get_if<protocol::KeyEvent>(input)) {
                const std::lock_guard lock(mutex);
                latencies.push_back(now - sendTimes.at(key->sequence.rawValue));
            }
            messages.fetch_add(1);
        } else if (const auto* chunk = std::get_if<protocol::ClipboardChunk>(&message)) {
            bulkBytes.fetch_add(chunk->data.size());
            messages.fetch_add(1);
        }
    }
    void reportVideoFrame(const protocol::EncodedVideoFrame& frame, const FrameReceiveTiming&) override {
        const std::uint64_t now = nowMicroseconds();
        {
            const std::lock_guard lock(mutex);
            latencies.push_back(now - sendTimes.at(frame.metadata.frameNumber.rawValue));
        }
        frames.fetch_add(1);
    }
    void reportLostFrame(protocol::FrameNumber, protocol::StreamID) override { lostFrames.fetch_add(1); }
    void reportStats(const TransportStats&, const TransportDiagnostics&) override {}

    std::atomic<std::uint64_t> messages{0};
    std::atomic<std::uint64_t> bulkBytes{0};
    std::atomic<std::uint64_t> frames{0};
    std::atomic<std::uint64_t> lostFrames{0};
    std::mutex mutex;
    std::vector<std::uint64_t> sendTimes = std::vector<std::uint64_t>(1 << 20); // by sequence / frame number
    std::vector<std::uint64_t> latencies; // µs
};

class UdpPath final : public DatagramPath {
public:
    UdpPath(udp::socket& socket, udp::endpoint remote) : socket_(socket), remote_(std::move(remote)) {}
    std::string endpointDescription() const override { return "127.0.0.1"; }
    void send(ByteView datagram) override {
        asio::error_code error;
        socket_.send_to(asio::buffer(datagram.data(), datagram.size()), remote_, 0, error);
    }

private:
    udp::socket& socket_;
    udp::endpoint remote_;
};

// One side: its queue, socket, path, core and sink. Datagrams read from the socket go to the core.
struct Side {
    std::shared_ptr<SerialQueueTransportExecutor> executor;
    std::unique_ptr<udp::socket> socket;
    std::shared_ptr<UdpPath> path;
    std::shared_ptr<SessionCore> core;
    std::shared_ptr<CountingSink> sink = std::make_shared<CountingSink>();
    Bytes buffer = Bytes(2048);
    udp::endpoint from;

    explicit Side(const char* label)
        : executor(std::make_shared<SerialQueueTransportExecutor>(label, std::make_shared<RawMonotonicClock>())) {
        auto& io = static_cast<platform::AsioSerialQueue&>(*executor->queue()).ioContext();
        socket = std::make_unique<udp::socket>(io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
        socket->set_option(asio::socket_base::receive_buffer_size(8 << 20));
        socket->set_option(asio::socket_base::send_buffer_size(8 << 20));
    }

    void receiveNext() {
        socket->async_receive_from(asio::buffer(buffer), from, [this](const asio::error_code& error, std::size_t size) {
            // A completion queued before the socket closed may still run: then nothing is left to do.
            if (error || !socket) {
                return;
            }
            const ByteView datagram(buffer.data(), size);
            if (const auto header = PacketCodec::parseDataHeader(datagram); header && core) {
                core->receive(datagram, header->packetNumber, path);
            }
            receiveNext();
        });
    }

    void run(const std::function<void()>& work) { executor->queue()->runSync(work); }
    void post(std::function<void()> work) { executor->queue()->post(std::move(work)); }

    ~Side() {
        run([this] {
            core.reset();
            socket->close();
            socket.reset();
        });
        // The queue goes first (dropping completions still queued), while everything they use is there.
        executor.reset();
    }
};

// The client (initiator) and the host (responder), joined on loopback.
class LoopbackSession {
public:
    LoopbackSession() {
        const auto toResponder = testsupport::makeRandomPacketCipher();
        const auto toInitiator = testsupport::makeRandomPacketCipher();
        const auto messageCodec = std::make_shared<protocol::BinaryMessageCodec>();
        const auto metadataCodec = std::make_shared<protocol::BinaryVideoFrameMetadataCodec>();
        const auto make = [&](Side& side, Side& peer, SessionCore::Role role, auto send, auto receive,
                              std::uint32_t local, std::uint32_t remote) {
            side.path = std::make_shared<UdpPath>(*side.socket, peer.socket->local_endpoint());
            SessionCore::Parameters parameters;
            parameters.role = role;
            parameters.localIndex = local;
            parameters.peerIndex = remote;
            parameters.result.sendCipher = send;
            parameters.result.receiveCipher = receive;
            parameters.result.handshakeHash = Bytes(32, 0x11);
            parameters.path = side.path;
            parameters.isPeerPaired = true;
            parameters.initialRTTSample = 100;
            parameters.messageCodec = messageCodec;
            parameters.metadataCodec = metadataCodec;
            side.run([&] {
                side.core = std::make_shared<SessionCore>(std::move(parameters), side.executor);
                side.core->setSink(side.sink);
            });
        };
        make(initiator, responder, SessionCore::Role::initiator, toResponder, toInitiator, 0x1111, 0x2222);
        make(responder, initiator, SessionCore::Role::responder, toInitiator, toResponder, 0x2222, 0x1111);
        responder.run([this] {
            responder.core->start();
            responder.receiveNext();
        });
        initiator.run([this] {
            initiator.core->start();
            initiator.receiveNext();
        });
    }

    Side initiator{"druvel.transport.client"};
    Side responder{"druvel.transport.host"};
    protocol::BinaryMessageCodec codec;
};

// Waits (yielding) until `done` holds or a few seconds pass; false on the time-out.
template <typename Done>
bool waitFor(Done done, std::chrono::seconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

double percentile(std::vector<std::uint64_t> values, double share) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return static_cast<double>(values[std::min(values.size() - 1, static_cast<std::size_t>(share * values.size()))]);
}

void sendKey(LoopbackSession& session, std::uint32_t sequence) {
    protocol::KeyEvent key;
    key.sequence.rawValue = sequence;
    Bytes encoded = session.codec.encode(protocol::InputEvent{key});
    session.responder.sink->sendTimes[sequence] = nowMicroseconds();
    session.initiator.post([&session, encoded = std::move(encoded)]() mutable {
        session.initiator.core->send(std::move(encoded), protocol::ChannelID::input);
    });
}

// Small reliable messages (input events) in batches of 64, each posted to the client's queue as its
// owner would; an iteration ends when the host has all of them.
void sessionSmallMessages(benchmark::State& state) {
    LoopbackSession session;
    constexpr std::uint32_t batch = 64;
    std::uint32_t sequence = 0;
    auto& sink = *session.responder.sink;
    for (auto _ : state) {
        if (sequence + batch >= sink.sendTimes.size()) {
            state.SkipWithError("sequence space used up");
            break;
        }
        for (std::uint32_t i = 0; i < batch; ++i) {
            sendKey(session, sequence++);
        }
        if (!waitFor([&] { return sink.messages.load() == sequence; })) {
            state.SkipWithError("messages did not arrive");
            break;
        }
    }
    state.counters["items_per_op"] = batch;
    // Packets each side sent per message: the client's data packets, the host's acknowledgements.
    std::uint64_t clientPackets = 0;
    std::uint64_t hostPackets = 0;
    session.initiator.run([&] { clientPackets = session.initiator.core->counters().packetsSent; });
    session.responder.run([&] { hostPackets = session.responder.core->counters().packetsSent; });
    state.counters["client_packets_per_msg"] = static_cast<double>(clientPackets) / std::max<double>(sequence, 1);
    state.counters["host_packets_per_msg"] = static_cast<double>(hostPackets) / std::max<double>(sequence, 1);
    const std::lock_guard lock(sink.mutex);
    state.counters["p50_us"] = percentile(sink.latencies, 0.5);
    state.counters["p99_us"] = percentile(sink.latencies, 0.99);
}
BENCHMARK(sessionSmallMessages)->UseRealTime();

// One small reliable message at a time: its one-way latency, from the owner's post to the host's sink.
void sessionMessageLatency(benchmark::State& state) {
    LoopbackSession session;
    std::uint32_t sequence = 0;
    auto& sink = *session.responder.sink;
    for (auto _ : state) {
        if (sequence + 1 >= sink.sendTimes.size()) {
            break;
        }
        sendKey(session, sequence++);
        if (!waitFor([&] { return sink.messages.load() == sequence; })) {
            state.SkipWithError("message did not arrive");
            break;
        }
    }
    const std::lock_guard lock(sink.mutex);
    state.counters["p50_us"] = percentile(sink.latencies, 0.5);
    state.counters["p99_us"] = percentile(sink.latencies, 0.99);
}
BENCHMARK(sessionMessageLatency)->UseRealTime();

// Bulk reliable data: 16 clipboard chunks of 64 KB per iteration on the paced clipboard channel.
void sessionBulkReliable(benchmark::State& state) {
    LoopbackSession session;
    constexpr std::size_t chunkSize = 65'536;
    constexpr std::uint64_t chunks = 16;
    auto& sink = *session.responder.sink;
    std::uint64_t sent = 0;
    for (auto _ : state) {
        for (std::uint64_t i = 0; i < chunks; ++i) {
            protocol::ClipboardChunk chunk;
            chunk.index = static_cast<std::uint32_t>(sent++);
            chunk.data = Bytes(chunkSize, 0x5C);
            Bytes encoded = session.codec.encode(chunk);
            session.initiator.post([&session, encoded = std::move(encoded)]() mutable {
                session.initiator.core->send(std::move(encoded), protocol::ChannelID::clipboard);
            });
        }
        if (!waitFor([&] { return sink.messages.load() == sent; }, std::chrono::seconds(60))) {
            state.SkipWithError("chunks did not arrive");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(sink.bulkBytes.load()));
    // Per op: one fragment's worth (1,143 bytes), to compare with one raw datagram.
    state.counters["items_per_op"] = static_cast<double>(chunks * chunkSize) / 1'143.0;
    state.counters["MB_per_s"] = benchmark::Counter(static_cast<double>(sink.bulkBytes.load()) / 1e6,
                                                     benchmark::Counter::kIsRate);
}
BENCHMARK(sessionBulkReliable)->UseRealTime()->MinTime(2.0);

// Video from the host to the client: 120 frames of 100 KB at 60 frames per second. The time of an
// iteration is the median latency of a frame, from the enqueue on the host to the client's sink.
void sessionVideo60(benchmark::State& state) {
    constexpr std::uint32_t frameCount = 120;
    constexpr std::size_t frameSize = 100'000;
    for (auto _ : state) {
        LoopbackSession session;
        auto& sink = *session.initiator.sink;
        const auto start = std::chrono::steady_clock::now();
        for (std::uint32_t number = 0; number < frameCount; ++number) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(16'667) * number);
            Bytes serialized = test::serializedVideoFrameOfSize(0, number, frameSize, number == 0, nowMicroseconds());
            protocol::VideoFrameMetadata metadata;
            metadata.frameNumber = protocol::FrameNumber{number};
            if (number == 0) {
                metadata.flags = protocol::VideoFrameFlags::keyframe;
            }
            sink.sendTimes[number] = nowMicroseconds();
            session.responder.post([&session, serialized = std::move(serialized), metadata]() mutable {
                session.responder.core->enqueueVideoFrame(std::move(serialized), metadata);
            });
        }
        waitFor([&] { return sink.frames.load() + sink.lostFrames.load() >= frameCount; }, std::chrono::seconds(3));
        const std::lock_guard lock(sink.mutex);
        state.SetIterationTime(percentile(sink.latencies, 0.5) / 1e6);
        state.counters["p99_us"] = percentile(sink.latencies, 0.99);
        state.counters["delivered"] = static_cast<double>(sink.frames.load()) / frameCount;
        state.counters["lost"] = static_cast<double>(sink.lostFrames.load());
    }
}
BENCHMARK(sessionVideo60)->UseManualTime()->Iterations(1);

// A single datagram sent on loopback and read back, one at a time: the floor of one-way latency.
void rawUdpOneDatagram(benchmark::State& state) {
    LoopbackSockets sockets;
    const Bytes datagram(datagramSize, 0x01);
    std::array<Bytes, 1> buffers{Bytes(2048)};
    for (auto _ : state) {
        sockets.sendOne(datagram);
        benchmark::DoNotOptimize(sockets.receiveBatch(buffers, 1));
    }
}
BENCHMARK(rawUdpOneDatagram);

const bool registered = [] {
    addComparison({"sessionSmallMessages", "rawUdpDatagram", 1, "per message, 64 in flight"});
    addComparison({"sessionMessageLatency", "rawUdpOneDatagram", 1, "one in flight"});
    addComparison({"sessionBulkReliable", "rawUdpDatagram", 1, "per 1,143-byte fragment, paced"});
    addComparison({"sessionVideo60", "rawUdpDatagram", 97, "median frame latency vs 97 datagrams"});
    return true;
}();

} // namespace
} // namespace druvel::bench
