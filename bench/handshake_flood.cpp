// The host's handshake admission under floods, on the real UDP listener over loopback (Release).
//
// 1. CPU: 4,200 IK first messages with keys nobody paired, from 210 ports of 127.0.0.2 (20 each, as
//    fast as the host answers, in rounds of one datagram per port). Printed: what the flood got
//    (replies, retry datagrams), the CPU time of the host's transport thread over the flood, per first
//    message and as a share of the flood's wall time, against the raw baseline of one X25519 (libsodium)
//    measured in the same run: an answered IK first message is five of them (four key agreements and
//    a key pair).
// 2. Waits: a stream of 30 first messages a second (IK with random keys, or 17-byte ones the host
//    cannot read), each from a port of 127.0.0.1 not used before, runs for 1.5 s; then a paired phone
//    (IK) and a new phone (XX) connect with the real connector from 127.0.0.1 at the same time, the
//    stream still running until both are done. Printed: how long each waited and how it ended, per
//    round.
// Numbers are printed, never checked. Usage: bench_handshake_flood [rounds of 2, default 3]

#include "tests/support/LoopbackUDP.h"
#include "tests/transport/HandshakeTestSupport.h"
#include "tests/transport/UDPTestWorld.h"

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <time.h>

using namespace druvel;
using namespace druvel::transport;
using Clock = std::chrono::steady_clock;

namespace {

double threadCPUMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The raw baseline: one X25519 scalar multiplication, in microseconds.
double rawX25519Microseconds() {
    std::vector<unsigned char> scalar(crypto_scalarmult_SCALARBYTES);
    std::vector<unsigned char> point(crypto_scalarmult_BYTES);
    std::vector<unsigned char> out(crypto_scalarmult_BYTES);
    randombytes_buf(scalar.data(), scalar.size());
    crypto_scalarmult_base(point.data(), scalar.data());
    constexpr int count = 4000;
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        if (crypto_scalarmult(out.data(), scalar.data(), point.data()) != 0) {
            std::abort();
        }
        point.swap(out);
    }
    return millisecondsSince(start) * 1000 / count;
}

struct Host {
    Host() {
        world.pairClient();
        listener = world.makeListener();
        listener->start(0, std::nullopt, [](const std::shared_ptr<TransportSession>&) {});
        port = listener->waitUntilReady();
    }
    ~Host() { listener->stop(); }
    double transportThreadCPU() { return world.onHostQueue([] { return threadCPUMilliseconds(); }); }

    test::UDPWorld world;
    std::shared_ptr<UDPTransportListener> listener;
    std::uint16_t port = 0;
};

void floodCPU(double x25519) {
    constexpr std::size_t ports = 210;
    constexpr std::size_t perPort = 20;
    Host host;
    std::vector<Bytes> datagrams;
    for (std::size_t i = 0; i < ports * perPort; ++i) {
        datagrams.push_back(test::floodFirstMessage(test::Flood::unknownKeysIK, static_cast<std::uint32_t>(1'000'000 + i),
                                                    host.world.hostKey.publicKey()));
    }
    std::deque<testsupport::LoopbackSocket> sockets;
    for (std::size_t p = 0; p < ports; ++p) {
        sockets.emplace_back("127.0.0.2");
    }
    std::size_t replies = 0;
    std::size_t retries = 0;
    const double cpuBefore = host.transportThreadCPU();
    const auto start = Clock::now();
    for (std::size_t round = 0; round < perPort; ++round) {
        for (std::size_t p = 0; p < ports; ++p) {
            sockets[p].sendTo("127.0.0.1", host.port, datagrams[round * ports + p]);
        }
        for (std::size_t p = 0; p < ports; ++p) {
            const auto answer = sockets[p].receive(std::chrono::seconds(10));
            if (!answer) {
                continue;
            }
            if (answer->bytes.at(0) == rawValue(PacketKind::handshake)) {
                replies += 1;
                (void)sockets[p].receive(std::chrono::seconds(10)); // the refusal packet
            } else {
                retries += 1;
            }
        }
    }
    const double wall = millisecondsSince(start);
    const double cpu = host.transportThreadCPU() - cpuBefore;
    const double perMessage = cpu * 1000 / static_cast<double>(datagrams.size());
    std::printf("4200 IK from 210 ports of one address: %zu replies, %zu retries in %.0f ms\n", replies, retries, wall);
    std::printf("  host transport thread CPU %.0f ms (%.0f%% of the flood's wall time), %.1f us per first message\n", cpu,
                100 * cpu / wall, perMessage);
    std::printf("  raw X25519 %.1f us; per first message / 5 X25519 = %.2f\n", x25519, perMessage / (5 * x25519));
}

// First messages at a fixed rate from ever new ports of 127.0.0.1 until stopped.
class Stream {
public:
    Stream(std::uint16_t hostPort, test::Flood flood, const Bytes& hostKey, std::size_t perSecond)
        : thread_([this, hostPort, flood, hostKey, perSecond] {
              const auto interval = std::chrono::microseconds(1'000'000 / perSecond);
              auto next = Clock::now();
              std::deque<testsupport::LoopbackSocket> open;
              for (std::uint32_t i = 0; !stop_ && i < 100'000; ++i) {
                  const Bytes datagram = test::floodFirstMessage(flood, 1'000'000 + i, hostKey);
                  std::this_thread::sleep_until(next);
                  next += interval;
                  if (open.size() == 64) {
                      open.pop_front();
                  }
                  open.emplace_back("127.0.0.1").sendTo("127.0.0.1", hostPort, datagram);
              }
          }) {}
    ~Stream() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void waitsUnderStream(test::Flood flood, const char* name) {
    Host host;
    Stream stream(host.port, flood, host.world.hostKey.publicKey(), 30);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const auto start = Clock::now();
    const auto connect = [&](const security::StaticKeyPair& key, std::optional<protocol::StaticPublicKey> hostKey) {
        auto connector = std::make_shared<UDPTransportConnector>(std::make_shared<security::NoiseHandshakeFactory>(key),
                                                                 host.world.messageCodec, host.world.metadataCodec,
                                                                 TransportConfiguration{},
                                                                 NetworkServiceClass::interactiveVideo, nullptr);
        auto outcome = std::make_shared<std::promise<std::string>>();
        connector->connectSession({protocol::HostEndpoint::hostPort("127.0.0.1", host.port)}, std::move(hostKey),
                                  [outcome, start](TransportConnector::Outcome result) {
                                      char text[64];
                                      const bool in = std::holds_alternative<std::shared_ptr<TransportSession>>(result);
                                      std::snprintf(text, sizeof text, "%.1f ms (%s)", millisecondsSince(start),
                                                    in ? "session" : "failed");
                                      if (in) {
                                          std::get<std::shared_ptr<TransportSession>>(result)->close(protocol::GoodbyeReason::normal);
                                      }
                                      outcome->set_value(text);
                                  });
        return std::pair{connector, outcome->get_future()};
    };
    auto [pairedConnector, paired] = connect(host.world.clientKey, protocol::StaticPublicKey{host.world.hostKey.publicKey()});
    auto [newConnector, fresh] = connect(security::StaticKeyPair::generate(), std::nullopt);
    const std::string pairedWait = paired.get();
    const std::string newWait = fresh.get();
    std::printf("30/s %-8s from 127.0.0.1: paired phone %s, new phone %s\n", name, pairedWait.c_str(), newWait.c_str());
}

} // namespace

int main(int argc, char** argv) {
    int rounds = 3;
    if (argc > 1 && argv[1][0] != '-') {
        rounds = std::max(1, std::atoi(argv[1]));
    }
    if (sodium_init() < 0) {
        return 1;
    }
    const double x25519 = rawX25519Microseconds();
    for (int round = 0; round < rounds; ++round) {
        floodCPU(x25519);
        waitsUnderStream(test::Flood::unknownKeysIK, "IK");
        waitsUnderStream(test::Flood::unreadable, "17-byte");
    }
    return 0;
}
