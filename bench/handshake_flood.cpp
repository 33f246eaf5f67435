// The host's handshake admission under floods, on the real UDP listener over loopback (Release).
//
// The earlier floods:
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
//
// Steady floods, one table row each: for 10 s, first messages at a fixed rate, each from a socket of
// its own (a new port every time), replayed round robin from 4,096 made beforehand (more than the
// host's refusal cache keeps). Meanwhile the paired phone reconnects with the real connector from
// 127.0.0.1 again and again (connect, a ping so that the host confirms the session, close, 300 ms
// pause), and a second paired phone, connected before the flood, pings its live session every 250 ms.
// A ping is the session's own round-trip probe: a Ping message (telemetry channel, unreliable) that
// the host side answers with a Pong, as the host's session controller does; its round trip runs
// through the host's transport thread twice. Printed per row: the rate asked and achieved, the busiest
// host thread's CPU (transport queue, or the queue that answers pings) and the flood sender's thread,
// each as a share of one core over the flood's wall time; reconnects confirmed by the host within 2 s
// of the attempt's start, of all attempts, and the longest; pings answered of those sent, median and
// longest round trip; the process's peak RSS so far.
//   none         no flood, the baseline
//   ports        IK with random keys from new ports of 127.0.0.2, 5,000 and 10,000 a second
//   phone-ports  IK with random keys from new ports of 127.0.0.1 (the phones' own address), 2,000 a second
//   header-only  17-byte first messages from new ports of 127.0.0.2, 10,000 a second
//
// Floods against held handshake state, one row each, in a network namespace the program makes for
// itself (as root: unshare, loopback up, 2001:db8:1:2::1 and ::2, 2001:db8:1:2::a:0 to ::a:3f and
// 2001:db8:9:9::1 on it). For 12 s a flood runs while, as above, the paired phone reconnects from
// 127.0.0.1 and the second paired phone pings its live session; new phones (a key of their own each,
// XX) connect one after another, directly (from 127.0.0.1) and through a relay that holds every
// datagram 10 ms in each direction (from 127.0.0.3; not in neighbour64, whose new phones come from the
// IPv6 /64 directly); when the flood stops, the paired phone connects again until the host hands it a
// session. Printed per row, besides the rate and the threads as above: the datagrams the kernel
// dropped at the listener's socket during the flood; the paired phone's reconnects confirmed within
// 2 s; for each kind of new phone, XX completed within 2 s (the phone's connector returned a session and
// the host handed it over) of all attempts, the median time to that, those completed within 4 s,
// "late": those whose host session came only after 4 s, and "nh": handshakes the phone finished for
// which the host had no session 4 s after the attempt's start nor 1 s after the phone finished; the
// pings; how long after the flood stopped the paired phone had a session (">20000": not within 20 s);
// what the observer did (below).
//   replay [K [rate]]  K first messages the paired phone wrote (IK, each with an ephemeral key of its
//                      own, never completed, as a listener on the network could keep them) sent round
//                      robin from new ports of 127.0.0.2: 1,100 and 2,048 at 1,000 a second, 300 at
//                      5,000, one at 10,000 (default rate of a given K: 1,000)
//   neighbour64 [rate] XX with random keys from 1,000 sockets of 2001:db8:1:2::2, a second device in the
//                      /64 of the new phones (which reach the host at 2001:db8:1:2::1 and so come from
//                      that address), then the same from 2001:db8:9:9::1 in another /64; 10,000 a second
//   many-addresses [rate]  XX with random keys from 20,000 addresses of 127/8 (127.0.10.1 and on, one
//                      port each, the source set per datagram), 10,000 a second
// An observer on the phones' network, who sees their datagrams and the host's as they pass the relay
// and sends datagrams of its own straight to the host ("observer": what it did):
//   forged-third       no flood; on each new phone's XX reply as it leaves the host, one forged message
//                      3 (the phone's sender index, the host's index, 64 random bytes) from 127.0.0.6,
//                      which reaches the host well before the phone's own; a control row without it
//   recordings [rate]  the paired phone reconnects through a relay of its own (10 ms, from 127.0.0.4)
//                      instead of directly, and gives up on an attempt the host has not confirmed
//                      within 3 s; recordings are IK first messages of its key that the host
//                      never saw. Right after each fresh first message of the phone reached the host:
//                      3 recordings from new ports of 127.0.0.4, then 8 and 16 from as many other
//                      addresses (127.0.31.1 and on); then a stream of distinct ones from new ports of
//                      127.0.0.4 at 100 and 1,000 a second; a control row without any
//   lost-third [rate]  each new phone's first message 3 is lost once at the relay (it resends it
//                      250 ms later): without a flood, then under many-addresses' flood
//   group64 [rate]     XX with random keys from about 1,000 sockets over 9, then 64 addresses of the new
//                      phones' /64 (2001:db8:1:2::a:0 and on), one address after another; new phones
//                      from 2001:db8:1:2::1, directly and through the relay; 10,000 a second
// Run pinned to two cores shared by host and flood: taskset -c 0,1 bench_handshake_flood ...
//
// Numbers are printed, never checked.
// Usage: bench_handshake_flood [earlier [rounds of 2, default 3] | none | ports [rate] | phone-ports [rate]
//                               | header-only [rate] | replay [K [rate]] | neighbour64 [rate]
//                               | many-addresses [rate] | forged-third | recordings [rate]
//                               | lost-third [rate] | group64 [rate]]; with no section, all of them. A
//                               rate given replaces that of the rows with a flood.

#include "bench/DelayRelay.h"
#include "tests/support/LoopbackUDP.h"
#include "tests/support/RecordingTransportSessionDelegate.h"
#include "tests/transport/HandshakeTestSupport.h"
#include "tests/transport/UDPTestWorld.h"

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>

using namespace druvel;
using namespace druvel::transport;
using Clock = std::chrono::steady_clock;

namespace {

double millisecondsSince(Clock::time_point start, Clock::time_point end = Clock::now()) {
    return std::chrono::duration<double, std::milli>(end - start).count();
}

// The CPU time (user and system) of one thread, readable from any thread of the process.
class ThreadClock {
public:
    ThreadClock() = default;
    static ThreadClock ofCurrentThread() {
        ThreadClock clock;
        pthread_getcpuclockid(pthread_self(), &clock.id_);
        return clock;
    }
    double milliseconds() const {
        timespec now{};
        clock_gettime(id_, &now);
        return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
    }

private:
    clockid_t id_ = CLOCK_THREAD_CPUTIME_ID;
};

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

// First messages of one kind, each with sender indexes of its own, naming `hostKey`.
std::vector<Bytes> floodMessages(test::Flood flood, const Bytes& hostKey, std::size_t count) {
    std::vector<Bytes> datagrams;
    datagrams.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        datagrams.push_back(test::floodFirstMessage(flood, static_cast<std::uint32_t>(1'000'000 + i), hostKey));
    }
    return datagrams;
}

// The host: the real listener on 127.0.0.1 on its transport queue, with the world's client and a second
// phone paired. Every session it hands over is kept, and answers pings on a queue of its own (standing
// in for the host's session controller); when each phone's sessions were handed over is recorded.
struct Host {
    Host() {
        world.pairClient();
        world.store->save(test::pairedPeer(secondPhone.publicKey()));
        answerer->onMessage = [](const std::shared_ptr<TransportSession>& session, const protocol::SessionMessage& message) {
            if (const auto* ping = std::get_if<protocol::Ping>(&message)) {
                session->send(protocol::SessionMessage{protocol::Pong{ping->id, ping->clientSendTime, {}, {}}});
            }
        };
        listener = world.makeListener();
        listener->start(0, std::nullopt, [this](const std::shared_ptr<TransportSession>& session) {
            session->setDelegate(answerer, answerQueue);
            std::lock_guard guard(lock);
            sessions.push_back(session);
            if (const auto& remote = session->remoteStaticKey()) {
                handedOver[remote->rawRepresentation].push_back(Clock::now());
            }
            if (const auto& hash = session->handshakeHash()) {
                handedOverByHash[*hash] = Clock::now();
            }
            changed.notify_all();
        });
        port = listener->waitUntilReady();
        transportClock = world.onHostQueue([] { return ThreadClock::ofCurrentThread(); });
        answerQueue->runSync([&] { answerClock = ThreadClock::ofCurrentThread(); });
    }
    ~Host() { listener->stop(); }

    std::size_t handoverCount(const Bytes& key) {
        std::lock_guard guard(lock);
        return handedOver[key].size();
    }
    // When the phone with `key` had a session handed over after the first `seen`; nothing within `limit`.
    std::optional<Clock::time_point> waitForHandover(const Bytes& key, std::size_t seen, std::chrono::milliseconds limit) {
        std::unique_lock guard(lock);
        if (!changed.wait_for(guard, limit, [&] { return handedOver[key].size() > seen; })) {
            return std::nullopt;
        }
        return handedOver[key][seen];
    }
    // When the host handed over the session whose handshake hash is `hash` (the same on both sides, so
    // one connection's own); nothing within `limit`.
    std::optional<Clock::time_point> waitForSession(const Bytes& hash, std::chrono::milliseconds limit) {
        std::unique_lock guard(lock);
        if (!changed.wait_for(guard, limit, [&] { return handedOverByHash.contains(hash); })) {
            return std::nullopt;
        }
        return handedOverByHash[hash];
    }
    // The first handover to the phone with `key` at or after `since`; nothing within `limit`.
    std::optional<Clock::time_point> waitForHandoverAfter(const Bytes& key, Clock::time_point since,
                                                          std::chrono::milliseconds limit) {
        std::optional<Clock::time_point> found;
        std::unique_lock guard(lock);
        changed.wait_for(guard, limit, [&] {
            const auto& times = handedOver[key];
            const auto at = std::lower_bound(times.begin(), times.end(), since);
            if (at != times.end()) {
                found = *at;
            }
            return found.has_value();
        });
        return found;
    }
    // Datagrams the kernel dropped at the listener's socket (its receive buffer was full) so far.
    std::uint64_t kernelDrops() const {
        char wanted[8];
        std::snprintf(wanted, sizeof wanted, ":%04X", port);
        for (const char* table : {"/proc/thread-self/net/udp6", "/proc/thread-self/net/udp"}) {
            std::FILE* file = std::fopen(table, "r");
            if (file == nullptr) {
                continue;
            }
            char line[512];
            while (std::fgets(line, sizeof line, file) != nullptr) {
                // "sl local_address rem_address ... drops": the local address ends with ":PORT".
                char local[64] = {};
                if (std::sscanf(line, "%*s %63s", local) != 1 || std::strlen(local) < 5 ||
                    std::strcmp(local + std::strlen(local) - 5, wanted) != 0) {
                    continue;
                }
                std::fclose(file);
                const char* last = std::strrchr(line, ' ');
                return last != nullptr ? std::strtoull(last + 1, nullptr, 10) : 0;
            }
            std::fclose(file);
        }
        return 0;
    }

    test::UDPWorld world;
    security::StaticKeyPair secondPhone = security::StaticKeyPair::generate();
    std::shared_ptr<platform::AsioSerialQueue> answerQueue = std::make_shared<platform::AsioSerialQueue>("host.sessions");
    std::shared_ptr<testsupport::RecordingTransportSessionDelegate> answerer =
        std::make_shared<testsupport::RecordingTransportSessionDelegate>();
    std::shared_ptr<UDPTransportListener> listener;
    std::uint16_t port = 0;
    ThreadClock transportClock;
    ThreadClock answerClock;

    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::shared_ptr<TransportSession>> sessions;
    std::map<Bytes, std::vector<Clock::time_point>> handedOver;
    std::map<Bytes, Clock::time_point> handedOverByHash;
};

// A phone connecting with the real connector from 127.0.0.1 (IK when it knows the host's key).
struct Connection {
    std::shared_ptr<UDPTransportConnector> connector;
    std::future<std::pair<TransportConnector::Outcome, Clock::time_point>> outcome;

    static std::shared_ptr<TransportSession> sessionOf(const TransportConnector::Outcome& outcome) {
        const auto* session = std::get_if<std::shared_ptr<TransportSession>>(&outcome);
        return session ? *session : nullptr;
    }
};

// By default to the host's own port on 127.0.0.1; `address` and `port` send it elsewhere (a relay, or the
// host's IPv6 address).
Connection connectPhone(Host& host, const security::StaticKeyPair& key, bool knowsHostKey,
                        const std::string& address = "127.0.0.1", std::uint16_t port = 0) {
    Connection connection;
    connection.connector = std::make_shared<UDPTransportConnector>(
        std::make_shared<security::NoiseHandshakeFactory>(key), host.world.messageCodec, host.world.metadataCodec,
        TransportConfiguration{}, NetworkServiceClass::interactiveVideo, nullptr);
    auto outcome = std::make_shared<std::promise<std::pair<TransportConnector::Outcome, Clock::time_point>>>();
    connection.outcome = outcome->get_future();
    std::optional<protocol::StaticPublicKey> hostKey;
    if (knowsHostKey) {
        hostKey = protocol::StaticPublicKey{host.world.hostKey.publicKey()};
    }
    connection.connector->connectSession({protocol::HostEndpoint::hostPort(address, port != 0 ? port : host.port)},
                                         std::move(hostKey),
                                         [outcome](TransportConnector::Outcome result) {
                                             outcome->set_value({std::move(result), Clock::now()});
                                         });
    return connection;
}

void floodCPU(double x25519) {
    constexpr std::size_t ports = 210;
    constexpr std::size_t perPort = 20;
    Host host;
    const std::vector<Bytes> datagrams = floodMessages(test::Flood::unknownKeysIK, host.world.hostKey.publicKey(), ports * perPort);
    std::deque<testsupport::LoopbackSocket> sockets;
    for (std::size_t p = 0; p < ports; ++p) {
        sockets.emplace_back("127.0.0.2");
    }
    std::size_t replies = 0;
    std::size_t retries = 0;
    const double cpuBefore = host.transportClock.milliseconds();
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
    const double cpu = host.transportClock.milliseconds() - cpuBefore;
    const double perMessage = cpu * 1000 / static_cast<double>(datagrams.size());
    std::printf("4200 IK from 210 ports of one address: %zu replies, %zu retries in %.0f ms\n", replies, retries, wall);
    std::printf("  host transport thread CPU %.0f ms (%.0f%% of the flood's wall time), %.1f us per first message\n", cpu,
                100 * cpu / wall, perMessage);
    std::printf("  raw X25519 %.1f us; per first message / 5 X25519 = %.2f\n", x25519, perMessage / (5 * x25519));
}

// Calls `send(n)` for n = 0, 1, 2, ... at `perSecond` on a thread of its own until stopped. Paced by
// the clock: every millisecond it sends what has fallen due.
class PacedSender {
public:
    struct Figures {
        double perSecond = 0;       // the rate achieved
        double cpuMilliseconds = 0; // the sender thread's CPU time
    };

    PacedSender(std::size_t perSecond, std::function<void(std::size_t n)> send)
        : send_(std::move(send)), start_(Clock::now()), thread_([this, perSecond] {
              while (!stop_) {
                  const double due = std::chrono::duration<double>(Clock::now() - start_).count() * static_cast<double>(perSecond);
                  for (std::size_t n = sent_; static_cast<double>(n) < due + 1 && !stop_; n = ++sent_) {
                      send_(n);
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
              figures_.cpuMilliseconds = ThreadClock::ofCurrentThread().milliseconds();
          }) {}
    ~PacedSender() { stop(); }
    PacedSender(const PacedSender&) = delete;
    PacedSender& operator=(const PacedSender&) = delete;

    // Stops sending.
    Figures stop() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
            figures_.perSecond = static_cast<double>(sent_) * 1000 / millisecondsSince(start_);
        }
        return figures_;
    }

private:
    std::function<void(std::size_t n)> send_;
    Clock::time_point start_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> sent_{0};
    Figures figures_;
    std::thread thread_;
};

// Sends `datagrams` round robin to the host at `perSecond` until stopped, each from a socket of its own
// bound to `from` (so from a new port each time); the last `keptOpen` sockets stay open, the others are
// closed right after sending.
class FloodSender {
public:
    using Figures = PacedSender::Figures;

    FloodSender(std::uint16_t hostPort, std::vector<Bytes> datagrams, std::string from, std::size_t perSecond,
                std::size_t keptOpen = 0)
        : datagrams_(std::move(datagrams)),
          pacer_(perSecond, [this, hostPort, from = std::move(from), keptOpen](std::size_t n) {
              open_.emplace_back(from).sendTo("127.0.0.1", hostPort, datagrams_[n % datagrams_.size()]);
              if (open_.size() > keptOpen) {
                  open_.pop_front();
              }
          }) {}

    Figures stop() { return pacer_.stop(); }

private:
    std::vector<Bytes> datagrams_;
    std::deque<testsupport::LoopbackSocket> open_; // the sender thread's
    PacedSender pacer_;
};

constexpr std::size_t floodPoolSize = 4096;

void waitsUnderStream(test::Flood flood, const char* name) {
    Host host;
    FloodSender stream(host.port, floodMessages(flood, host.world.hostKey.publicKey(), floodPoolSize), "127.0.0.1", 30, 64);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const auto start = Clock::now();
    Connection paired = connectPhone(host, host.world.clientKey, true);
    Connection fresh = connectPhone(host, security::StaticKeyPair::generate(), false);
    const auto waited = [start](Connection& connection) {
        const auto [outcome, at] = connection.outcome.get();
        const auto session = Connection::sessionOf(outcome);
        if (session) {
            session->close(protocol::GoodbyeReason::normal);
        }
        char text[64];
        std::snprintf(text, sizeof text, "%.1f ms (%s)", millisecondsSince(start, at), session ? "session" : "failed");
        return std::string(text);
    };
    const std::string pairedWait = waited(paired);
    const std::string newWait = waited(fresh);
    std::printf("30/s %-8s from 127.0.0.1: paired phone %s, new phone %s\n", name, pairedWait.c_str(), newWait.c_str());
}

void earlierFloods(int rounds) {
    const double x25519 = rawX25519Microseconds();
    for (int round = 0; round < rounds; ++round) {
        floodCPU(x25519);
        waitsUnderStream(test::Flood::unknownKeysIK, "IK");
        waitsUnderStream(test::Flood::unreadable, "17-byte");
    }
}

constexpr auto confirmBound = std::chrono::seconds(2);

// The paired phone reconnecting over and over until stopped: connect, a ping (the host confirms an IK
// session with the phone's first packet), close, a pause. Directly by default; `address` and `port`
// send it through a relay. The phone waits `confirmWait` for the host to confirm before it gives up on
// the attempt (the longest then reads about that).
class Reconnects {
public:
    explicit Reconnects(Host& host, std::string address = "127.0.0.1", std::uint16_t port = 0,
                        std::chrono::milliseconds confirmWait = std::chrono::seconds(10))
        : thread_([this, &host, address = std::move(address), port, confirmWait] {
              while (!stop_) {
                  const auto started = Clock::now();
                  Connection connection = connectPhone(host, host.world.clientKey, true, address, port);
                  std::optional<Clock::time_point> confirmed;
                  if (const auto session = Connection::sessionOf(connection.outcome.get().first)) {
                      session->send(protocol::SessionMessage{protocol::Ping{1, {}}});
                      // This attempt's own session: the phone's other connections (once the flood
                      // stops) are handed over under the same key.
                      confirmed = host.waitForSession(session->handshakeHash().value_or(Bytes{}), confirmWait);
                      session->close(protocol::GoodbyeReason::normal);
                  }
                  const double waited = millisecondsSince(started, confirmed.value_or(Clock::now()));
                  attempts_ += 1;
                  if (confirmed && *confirmed - started <= confirmBound) {
                      inTime_ += 1;
                  }
                  longest_ = std::max(longest_, waited);
                  std::this_thread::sleep_for(std::chrono::milliseconds(300));
              }
          }) {}
    ~Reconnects() { stop(); }

    // Lets the attempt under way be the last, without waiting for it.
    void requestStop() { stop_ = true; }

    // Stops after the attempt under way; "confirmed in 2 s / attempts (longest ms)".
    std::string stop() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        char text[64];
        std::snprintf(text, sizeof text, "%zu/%zu (%.0f)", inTime_, attempts_, longest_);
        return text;
    }

private:
    std::atomic<bool> stop_{false};
    std::size_t attempts_ = 0;
    std::size_t inTime_ = 0;
    double longest_ = 0;
    std::thread thread_;
};

// The second phone's live session, connected before the flood: a ping every 250 ms, each Pong timed
// against its Ping.
class LivePings {
public:
    explicit LivePings(Host& host) {
        recorder_->onMessage = [pings = pings_](const std::shared_ptr<TransportSession>&, const protocol::SessionMessage& message) {
            if (const auto* pong = std::get_if<protocol::Pong>(&message)) {
                std::lock_guard guard(pings->lock);
                const auto sent = pings->sentAt.find(pong->id);
                if (sent != pings->sentAt.end()) {
                    pings->roundTrips.push_back(millisecondsSince(sent->second));
                    pings->sentAt.erase(sent);
                }
            }
        };
        const Bytes& key = host.secondPhone.publicKey();
        const std::size_t seen = host.handoverCount(key);
        session_ = Connection::sessionOf(connectPhone(host, host.secondPhone, true).outcome.get().first);
        if (!session_) {
            std::fprintf(stderr, "the live session did not connect\n");
            std::exit(1);
        }
        session_->setDelegate(recorder_, queue_);
        session_->send(protocol::SessionMessage{protocol::Ping{0, {}}});
        if (!host.waitForHandover(key, seen, std::chrono::seconds(10))) {
            std::fprintf(stderr, "the host never confirmed the live session\n");
            std::exit(1);
        }
    }
    ~LivePings() {
        stop();
        session_->close(protocol::GoodbyeReason::normal);
    }

    void start() {
        thread_ = std::thread([this] {
            for (auto next = Clock::now(); !stop_; next += std::chrono::milliseconds(250)) {
                std::this_thread::sleep_until(next);
                std::lock_guard guard(pings_->lock);
                pings_->sent += 1;
                pings_->sentAt[pings_->sent] = Clock::now();
                session_->send(protocol::SessionMessage{protocol::Ping{pings_->sent, {}}});
            }
        });
    }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    // Sends no more pings, without waiting for the thread.
    void requestStop() { stop_ = true; }
    // "answered/sent (median, longest ms)".
    std::string figures() const {
        std::lock_guard guard(pings_->lock);
        std::vector<double> trips = pings_->roundTrips;
        std::sort(trips.begin(), trips.end());
        char text[64];
        std::snprintf(text, sizeof text, "%zu/%u (%.2f, %.1f)", trips.size(), pings_->sent,
                      trips.empty() ? 0 : trips[trips.size() / 2], trips.empty() ? 0 : trips.back());
        return text;
    }

private:
    // Shared with the delegate, which a late event may keep beyond this object.
    struct Pings {
        std::mutex lock;
        std::uint32_t sent = 0;
        std::map<std::uint32_t, Clock::time_point> sentAt;
        std::vector<double> roundTrips;
    };
    std::shared_ptr<Pings> pings_ = std::make_shared<Pings>();
    std::shared_ptr<platform::AsioSerialQueue> queue_ = std::make_shared<platform::AsioSerialQueue>("phone.live");
    std::shared_ptr<testsupport::RecordingTransportSessionDelegate> recorder_ =
        std::make_shared<testsupport::RecordingTransportSessionDelegate>();
    std::shared_ptr<TransportSession> session_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct SteadyFlood {
    const char* name;
    test::Flood flood;
    const char* from;
    std::size_t perSecond; // 0: no flood
};

constexpr auto steadyFloodLength = std::chrono::seconds(10);

void printTableHeader() {
    std::printf("%-34s %-14s %12s %8s  %-18s %-25s %s\n", "flood", "asked/sent a s", "host thread", "sender",
                "reconnects <=2 s", "pings (p50, max ms)", "peak RSS MB");
}

void steadyFlood(const SteadyFlood& plan) {
    Host host;
    std::vector<Bytes> datagrams;
    if (plan.perSecond > 0) {
        datagrams = floodMessages(plan.flood, host.world.hostKey.publicKey(), floodPoolSize);
    }
    LivePings pings(host);
    const double transportBefore = host.transportClock.milliseconds();
    const double answerBefore = host.answerClock.milliseconds();
    const auto start = Clock::now();
    std::optional<FloodSender> sender;
    if (plan.perSecond > 0) {
        sender.emplace(host.port, std::move(datagrams), plan.from, plan.perSecond);
    }
    Reconnects reconnects(host);
    pings.start();
    std::this_thread::sleep_for(steadyFloodLength);

    const FloodSender::Figures flood = sender ? sender->stop() : FloodSender::Figures{};
    const double wall = millisecondsSince(start);
    const double busiest = std::max(host.transportClock.milliseconds() - transportBefore,
                                    host.answerClock.milliseconds() - answerBefore);
    pings.stop();
    const std::string reconnected = reconnects.stop();
    std::this_thread::sleep_for(std::chrono::seconds(1)); // late pongs still count
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    char rates[32];
    std::snprintf(rates, sizeof rates, "%zu/%.0f", plan.perSecond, flood.perSecond);
    std::printf("%-34s %-14s %11.1f%% %7.1f%%  %-18s %-25s %5.0f\n", plan.name, rates, 100 * busiest / wall,
                100 * flood.cpuMilliseconds / wall, reconnected.c_str(), pings.figures().c_str(),
                static_cast<double>(usage.ru_maxrss) / 1024);
    std::fflush(stdout);
}

struct Section {
    const char* name;
    std::vector<SteadyFlood> rows;
};

const std::vector<Section>& steadySections() {
    using test::Flood;
    static const std::vector<Section> sections = {
        {"none", {{"none", Flood::unknownKeysIK, "", 0}}},
        {"ports",
         {{"IK, new ports of 127.0.0.2", Flood::unknownKeysIK, "127.0.0.2", 5000},
          {"IK, new ports of 127.0.0.2", Flood::unknownKeysIK, "127.0.0.2", 10000}}},
        {"phone-ports", {{"IK, new ports of 127.0.0.1", Flood::unknownKeysIK, "127.0.0.1", 2000}}},
        {"header-only", {{"17 bytes, new ports of 127.0.0.2", Flood::unreadable, "127.0.0.2", 10000}}},
    };
    return sections;
}

// New phones doing XX one after another until stopped, each with a key of its own, to `address` and
// `port` (the host's, or a relay's): connect, wait for the host to hand the session over, close, a
// pause. An attempt counts as completed when the phone's connector returned a session and the host
// handed it over, its time the later of the two. The host is given until 4 s after the attempt's start
// and at least 1 s after the phone's own completion: a session there after 4 s counts as late; none by
// then as "handshake done, no session at the host".
class NewPhones {
public:
    NewPhones(Host& host, std::string address, std::uint16_t port)
        : thread_([this, &host, address = std::move(address), port] {
              while (!stop_) {
                  const security::StaticKeyPair key = security::StaticKeyPair::generate();
                  const auto started = Clock::now();
                  Connection connection = connectPhone(host, key, false, address, port);
                  const auto [outcome, at] = connection.outcome.get();
                  const auto session = Connection::sessionOf(outcome);
                  std::optional<double> completed;
                  bool late = false;
                  bool noHost = false;
                  if (session) {
                      const auto judged = std::max(started + hostSessionBound, at + hostAfterPhone);
                      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(judged - Clock::now());
                      const auto hosted = host.waitForHandover(key.publicKey(), 0, std::max(left, std::chrono::milliseconds(0)));
                      if (!hosted) {
                          noHost = true;
                      } else if (std::max(*hosted, at) - started <= hostSessionBound) {
                          completed = millisecondsSince(started, std::max(*hosted, at));
                      } else {
                          late = true;
                      }
                      session->close(protocol::GoodbyeReason::normal);
                  }
                  {
                      std::lock_guard guard(lock_);
                      attempts_ += 1;
                      late_ += late ? 1 : 0;
                      noHost_ += noHost ? 1 : 0;
                      times_.push_back(completed.value_or(std::numeric_limits<double>::infinity()));
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(300));
              }
          }) {}
    ~NewPhones() { stop(); }
    NewPhones(const NewPhones&) = delete;
    NewPhones& operator=(const NewPhones&) = delete;

    // Lets the attempt under way be the last, without waiting for it.
    void requestStop() { stop_ = true; }
    // Stops after the attempt under way; "completed in 2 s / attempts (median ms) completed in 4 s,
    // completed after 4 s, handshake done but no session at the host".
    std::string stop() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        std::lock_guard guard(lock_);
        std::vector<double> times = times_;
        std::sort(times.begin(), times.end());
        const auto within = [&](double bound) {
            return static_cast<std::size_t>(std::upper_bound(times.begin(), times.end(), bound) - times.begin());
        };
        char median[16] = "-";
        if (!times.empty() && std::isfinite(times[times.size() / 2])) {
            std::snprintf(median, sizeof median, "%.0f", times[times.size() / 2]);
        }
        char text[80];
        std::snprintf(text, sizeof text, "%zu/%zu (%s) 4s:%zu late:%zu nh:%zu", within(2000), attempts_, median,
                      within(4000), late_, noHost_);
        return text;
    }

private:
    static constexpr auto hostSessionBound = std::chrono::seconds(4);
    static constexpr auto hostAfterPhone = std::chrono::seconds(1);

    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::size_t attempts_ = 0;
    std::size_t late_ = 0;
    std::size_t noHost_ = 0;
    std::vector<double> times_; // to the session on both sides; infinite when it never came within 4 s
    std::thread thread_;
};

// Sends `datagrams` round robin to the host at `perSecond` until stopped, from a pool of sockets that
// never read: datagram n goes from source n % sources. A source is either a socket bound to an address
// of its own, or one of a few sockets bound to 0.0.0.0 that sets the source address of each datagram
// (IP_PKTINFO, any address of 127/8): the host's answers then still land on a socket, and no ICMP error
// comes back to the host. Paced by a PacedSender.
class PoolSender {
public:
    struct Source {
        int fd = -1;
        std::optional<in_addr> from; // set per datagram
    };

    // `count` sockets bound to `address`.
    static std::vector<Source> bound(const std::string& address, std::size_t count) {
        std::vector<Source> sources;
        for (std::size_t i = 0; i < count; ++i) {
            sources.push_back(Source{openBound(address), std::nullopt});
        }
        return sources;
    }
    // Every address of `addresses`, spread over `sockets` sockets bound to 0.0.0.0.
    static std::vector<Source> spoofed(const std::vector<std::string>& addresses, std::size_t sockets) {
        std::vector<int> fds;
        for (std::size_t i = 0; i < sockets; ++i) {
            fds.push_back(openBound("0.0.0.0"));
        }
        std::vector<Source> sources;
        for (std::size_t i = 0; i < addresses.size(); ++i) {
            in_addr from{};
            ::inet_pton(AF_INET, addresses[i].c_str(), &from);
            sources.push_back(Source{fds[i % sockets], from});
        }
        return sources;
    }

    PoolSender(const std::string& hostAddress, std::uint16_t hostPort, std::vector<Bytes> datagrams,
               std::vector<Source> sources, std::size_t perSecond)
        : datagrams_(std::move(datagrams)), sources_(std::move(sources)) {
        host_ = bench::literalSocketAddress(hostAddress, hostPort, hostLength_);
        pacer_.emplace(perSecond,
                       [this](std::size_t n) { send(sources_[n % sources_.size()], datagrams_[n % datagrams_.size()]); });
    }
    ~PoolSender() {
        stop();
        std::vector<int> fds;
        for (const Source& source : sources_) {
            fds.push_back(source.fd);
        }
        std::sort(fds.begin(), fds.end());
        fds.erase(std::unique(fds.begin(), fds.end()), fds.end());
        for (const int fd : fds) {
            ::close(fd);
        }
    }
    PoolSender(const PoolSender&) = delete;
    PoolSender& operator=(const PoolSender&) = delete;

    PacedSender::Figures stop() { return pacer_->stop(); }


private:
    static int openBound(const std::string& address) {
        socklen_t length = 0;
        const sockaddr_storage local = bench::literalSocketAddress(address, 0, length);
        const int fd = ::socket(local.ss_family, SOCK_DGRAM, 0);
        if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&local), length) != 0) {
            std::fprintf(stderr, "cannot bind a flood socket on %s: %s\n", address.c_str(), std::strerror(errno));
            std::exit(1);
        }
        return fd;
    }

    void send(const Source& source, const Bytes& datagram) {
        if (!source.from) {
            ::sendto(source.fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&host_), hostLength_);
            return;
        }
        iovec piece{const_cast<std::uint8_t*>(datagram.data()), datagram.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
        msghdr message{};
        message.msg_name = &host_;
        message.msg_namelen = hostLength_;
        message.msg_iov = &piece;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = IPPROTO_IP;
        header->cmsg_type = IP_PKTINFO;
        header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        info.ipi_spec_dst = *source.from;
        std::memcpy(CMSG_DATA(header), &info, sizeof info);
        ::sendmsg(source.fd, &message, 0);
    }

    std::vector<Bytes> datagrams_;
    std::vector<Source> sources_;
    sockaddr_storage host_{};
    socklen_t hostLength_ = 0;
    std::optional<PacedSender> pacer_; // made once the host's address is known
};

// The phone's addresses in the IPv6 floods: the host (and the phone that connects to it directly, which
// the system gives the same source address) in 2001:db8:1:2::/64, a second device of that /64, and a
// device of another /64.
constexpr const char* phoneNetworkHost = "2001:db8:1:2::1";
constexpr const char* phoneNetworkNeighbour = "2001:db8:1:2::2";
constexpr const char* otherNetworkDevice = "2001:db8:9:9::1";

// The addresses of one device of the new phones' /64 that has many of them (privacy addresses, or
// added by hand): 2001:db8:1:2::a:0 and on, up to 64.
constexpr std::size_t maxGroupAddresses = 64;
std::vector<std::string> groupAddresses(std::size_t count) {
    std::vector<std::string> addresses;
    for (std::size_t i = 0; i < count; ++i) {
        char text[48];
        std::snprintf(text, sizeof text, "2001:db8:1:2::a:%zx", i);
        addresses.emplace_back(text);
    }
    return addresses;
}

// Moves the process into a network namespace of its own (this thread, and every thread it starts from
// now on), with loopback up and the IPv6 addresses above on it, so that nothing the floods send can
// leave it (and the group's addresses above). Needs root (CAP_SYS_ADMIN and CAP_NET_ADMIN); done once.
void enterPrivateNetwork() {
    static bool entered = false;
    if (entered) {
        return;
    }
    if (::unshare(CLONE_NEWNET) != 0) {
        std::fprintf(stderr, "cannot make a network namespace (unshare: %s); these floods need root\n", std::strerror(errno));
        std::exit(1);
    }
    const std::string commands[] = {
        "ip link set lo up",
        std::string("ip -6 addr add ") + phoneNetworkHost + "/64 dev lo nodad",
        std::string("ip -6 addr add ") + phoneNetworkNeighbour + "/64 dev lo nodad",
        std::string("ip -6 addr add ") + otherNetworkDevice + "/64 dev lo nodad",
    };
    std::vector<std::string> all(std::begin(commands), std::end(commands));
    for (const std::string& address : groupAddresses(maxGroupAddresses)) {
        all.push_back("ip -6 addr add " + address + "/64 dev lo nodad");
    }
    for (const std::string& command : all) {
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "failed in the private network namespace: %s\n", command.c_str());
            std::exit(1);
        }
    }
    entered = true;
}

// The paired phone after the flood stopped: it connects again and again (as Reconnects does) until the
// host hands over a session of its key; how long after `stoppedAt` that came, or nothing within `limit`.
std::optional<double> reconnectAfterFlood(Host& host, Clock::time_point stoppedAt, std::chrono::seconds limit) {
    const Bytes& key = host.world.clientKey.publicKey();
    while (Clock::now() - stoppedAt < limit) {
        if (const auto at = host.waitForHandoverAfter(key, stoppedAt, std::chrono::milliseconds(0))) {
            return millisecondsSince(stoppedAt, *at);
        }
        Connection connection = connectPhone(host, host.world.clientKey, true);
        if (const auto session = Connection::sessionOf(connection.outcome.get().first)) {
            session->send(protocol::SessionMessage{protocol::Ping{1, {}}});
            (void)host.waitForHandoverAfter(key, stoppedAt, std::chrono::seconds(2));
            session->close(protocol::GoodbyeReason::normal);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (const auto at = host.waitForHandoverAfter(key, stoppedAt, std::chrono::milliseconds(0))) {
        return millisecondsSince(stoppedAt, *at);
    }
    return std::nullopt;
}

// The floods against held handshake state, one table row each; every one runs in the private network
// namespace.
struct HeldFlood {
    enum class Kind {
        none,          // no flood
        replay,        // `count` genuine IK first messages of the paired phone, new ports of 127.0.0.2
        neighbour,     // XX with random keys from `count` sockets bound to `from` (IPv6)
        manyAddresses, // XX with random keys from `count` addresses of 127/8, one port each
        group,         // XX with random keys from `count` addresses of the new phones' /64 in turn
        recordings,    // first messages of the paired phone never sent before, new ports of its address
    };
    // What an observer on the phones' network does as their datagrams pass the relays.
    enum class Observer {
        none,
        forgeThird,               // one forged XX message 3 on each new phone's reply
        loseThird,                // each new phone's first message 3 is lost
        recordingsOwnAddress,     // `recordings` of the paired phone from new ports of its address, as
                                  // its fresh first message reaches the host
        recordingsOtherAddresses, // the same from `recordings` other addresses, one each
    };
    Kind kind;
    std::size_t count = 0;
    std::size_t perSecond = 0;
    const char* from = "";
    Observer observer = Observer::none;
    std::size_t recordings = 0;
    const char* name = nullptr;      // the row's name when the kind does not give it
    bool pairedThroughRelay = false; // the paired phone reconnects through a relay of its own
};

constexpr auto heldFloodLength = std::chrono::seconds(12);
constexpr auto afterFloodLimit = std::chrono::seconds(20);
constexpr auto relayDelay = std::chrono::milliseconds(10);

// The paired phone's address behind its relay, and the observer's own address (its forgeries come from
// there; recordings from other addresses come from 127.0.31.1 and on). An unconfirmed attempt of the
// relayed phone ends after relayedConfirmWait.
constexpr const char* relayedPairedPhone = "127.0.0.4";
constexpr const char* observerAddress = "127.0.0.6";
constexpr auto relayedConfirmWait = std::chrono::seconds(3);

void printHeldTableHeader() {
    std::printf("%-40s %-12s %7s %7s %7s  %-12s %-34s %-34s %-22s %-9s %6s %s\n", "flood", "asked/sent", "host",
                "sender", "drops", "paired <=2s", "new XX direct", "new XX relay 10 ms", "pings (p50, max ms)",
                "after ms", "RSS MB", "observer");
    std::printf("%-40s %-12s %7s %7s %7s  %-12s %-34s %-34s\n", "", "a s", "thread", "", "kernel", "(longest)",
                "<=2s/n (p50) 4s: late: nh:", "<=2s/n (p50) 4s: late: nh:");
}

// 20,000 addresses of 127/8 (none of them a phone's): 127.0.10.1 … 127.0.89.250.
std::vector<std::string> floodAddresses(std::size_t count) {
    std::vector<std::string> addresses;
    for (std::size_t i = 0; i < count; ++i) {
        addresses.push_back("127.0." + std::to_string(10 + i / 250) + "." + std::to_string(1 + i % 250));
    }
    return addresses;
}

// Whether a datagram sent with IP_PKTINFO from 127.0.10.1 arrives from that address.
bool spoofingWorks() {
    testsupport::LoopbackSocket receiver("127.0.0.1");
    std::vector<PoolSender::Source> sources = PoolSender::spoofed({"127.0.10.1"}, 1);
    PoolSender probe("127.0.0.1", receiver.port(), {Bytes{1, 2, 3}}, std::move(sources), 1);
    const auto datagram = receiver.receive(std::chrono::seconds(2));
    return datagram && datagram->from == "127.0.10.1";
}

// About 1,000 sockets over the group's first `count` addresses, datagram n from address n % count.
std::vector<PoolSender::Source> groupSources(std::size_t count) {
    const std::vector<std::string> addresses = groupAddresses(count);
    const std::size_t perAddress = std::max<std::size_t>(1, 1000 / count);
    std::vector<PoolSender::Source> sources;
    for (std::size_t k = 0; k < perAddress; ++k) {
        for (const std::string& address : addresses) {
            sources.push_back(PoolSender::bound(address, 1).front());
        }
    }
    return sources;
}

// `count` IK first messages the paired phone wrote, each with an ephemeral key of its own, as a listener
// on the phone's network could keep them (the phone writes exactly these: the same envelope, prologue
// and empty payload). None has been sent to the host.
std::vector<Bytes> recordingsOfPairedPhone(Host& host, std::size_t count) {
    const security::NoiseHandshakeFactory phone(host.world.clientKey);
    std::vector<Bytes> datagrams;
    datagrams.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        datagrams.push_back(
            test::writeFirstMessage(protocol::HandshakePattern::ik, randombytes_random(), host.world.hostKey.publicKey(), phone)
                .datagram);
    }
    return datagrams;
}

// The observer on the phones' network, acting through the relays' taps (on the relays' threads): it
// forges each new phone's message 3 or loses it, or plays recordings of the paired phone when the
// phone's fresh first message has reached the host. Everything it sends goes straight to the host.
class NetworkObserver {
public:
    NetworkObserver(HeldFlood::Observer what, std::uint16_t hostPort, std::vector<Bytes> recordings,
                    std::size_t perReconnect)
        : what_(what), hostPort_(hostPort), recordings_(std::move(recordings)), perReconnect_(perReconnect) {}
    NetworkObserver(const NetworkObserver&) = delete;
    NetworkObserver& operator=(const NetworkObserver&) = delete;

    // For the new phones' relay.
    bench::RelayTap newPhonesTap() {
        bench::RelayTap tap;
        if (what_ == HeldFlood::Observer::forgeThird) {
            tap.readFromHost = [this](int flow, ByteView datagram) { forgeThird(flow, datagram); };
        } else if (what_ == HeldFlood::Observer::loseThird) {
            tap.dropTowardsHost = [this](int flow, ByteView datagram) { return loseThird(flow, datagram); };
        }
        return tap;
    }
    // For the paired phone's relay.
    bench::RelayTap pairedPhoneTap() {
        bench::RelayTap tap;
        if (what_ == HeldFlood::Observer::recordingsOwnAddress || what_ == HeldFlood::Observer::recordingsOtherAddresses) {
            tap.deliveredToHost = [this](int flow, ByteView datagram) { playRecordings(flow, datagram); };
        }
        return tap;
    }

    // What it did, for the row (read once the relays have stopped).
    std::string figures() const {
        char text[48];
        switch (what_) {
        case HeldFlood::Observer::none:
            return "-";
        case HeldFlood::Observer::forgeThird:
            std::snprintf(text, sizeof text, "forged:%zu", acted_.load());
            break;
        case HeldFlood::Observer::loseThird:
            std::snprintf(text, sizeof text, "lost:%zu", acted_.load());
            break;
        case HeldFlood::Observer::recordingsOwnAddress:
        case HeldFlood::Observer::recordingsOtherAddresses:
            std::snprintf(text, sizeof text, "played:%zux%zu%s", acted_.load(), perReconnect_,
                          ranOut_ ? " (ran out)" : "");
            break;
        }
        return text;
    }

private:
    static std::optional<protocol::HandshakeEnvelope> handshakeOf(ByteView datagram) {
        if (datagram.empty() || datagram[0] != rawValue(PacketKind::handshake)) {
            return std::nullopt;
        }
        try {
            return PacketCodec::decodeHandshake(datagram);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    // The host's XX reply carries both indexes in clear: a message 3 with them and 64 random bytes,
    // from the observer's own address, reaches the host well before the phone's, which is still a
    // relay delay away from the phone.
    void forgeThird(int flow, ByteView datagram) {
        const auto reply = handshakeOf(datagram);
        if (!reply || reply->pattern != protocol::HandshakePattern::xx || reply->messageIndex != 1 ||
            !seen_.insert(flow).second) {
            return;
        }
        protocol::HandshakeEnvelope forged;
        forged.protocolVersion = reply->protocolVersion;
        forged.pattern = protocol::HandshakePattern::xx;
        forged.messageIndex = 2;
        forged.senderIndex = reply->receiverIndex;
        forged.receiverIndex = reply->senderIndex;
        forged.noiseMessage.resize(64);
        randombytes_buf(forged.noiseMessage.data(), forged.noiseMessage.size());
        own_.sendTo("127.0.0.1", hostPort_, PacketCodec::encodeHandshake(forged));
        acted_ += 1;
    }

    // The phone's first message 3 on each flow is lost; its retransmissions pass.
    bool loseThird(int flow, ByteView datagram) {
        const auto third = handshakeOf(datagram);
        if (!third || third->messageIndex != 2 || !seen_.insert(flow).second) {
            return false;
        }
        acted_ += 1;
        return true;
    }

    // Right after the paired phone's fresh first message (its first on the flow) reached the host, so
    // that the recordings arrive while the phone's handshake waits for its confirmation a round trip
    // later.
    void playRecordings(int flow, ByteView datagram) {
        const auto first = handshakeOf(datagram);
        if (!first || first->messageIndex != 0 || !seen_.insert(flow).second) {
            return;
        }
        for (std::size_t i = 0; i < perReconnect_; ++i) {
            if (next_ == recordings_.size()) {
                ranOut_ = true;
                return;
            }
            const std::string from = what_ == HeldFlood::Observer::recordingsOwnAddress
                                         ? std::string(relayedPairedPhone)
                                         : "127.0.31." + std::to_string(1 + i);
            open_.emplace_back(from).sendTo("127.0.0.1", hostPort_, recordings_[next_++]);
            if (open_.size() > keptOpen) {
                open_.pop_front();
            }
        }
        acted_ += 1;
    }

    static constexpr std::size_t keptOpen = 64; // sockets the host's answers still reach

    HeldFlood::Observer what_;
    std::uint16_t hostPort_;
    std::vector<Bytes> recordings_;
    std::size_t perReconnect_;
    testsupport::LoopbackSocket own_{observerAddress};
    std::set<int> seen_;
    std::deque<testsupport::LoopbackSocket> open_;
    std::size_t next_ = 0;
    std::atomic<std::size_t> acted_{0};
    std::atomic<bool> ranOut_{false};
};

void heldFlood(const HeldFlood& plan) {
    enterPrivateNetwork();
    Host host;
    const Bytes& hostKey = host.world.hostKey.publicKey();
    char name[64] = "";
    if (plan.name != nullptr) {
        std::snprintf(name, sizeof name, "%s", plan.name);
    }
    std::vector<Bytes> datagrams;
    std::vector<PoolSender::Source> sources;
    std::string newPhoneAddress = "127.0.0.1";
    std::string target = "127.0.0.1";
    switch (plan.kind) {
    case HeldFlood::Kind::none:
        break;
    case HeldFlood::Kind::replay:
        // Captured as a listener on the network would: first messages the paired phone wrote, each with
        // an ephemeral key of its own, never completed.
        datagrams = recordingsOfPairedPhone(host, plan.count);
        std::snprintf(name, sizeof name, "replay %zu IK of the paired phone", plan.count);
        break;
    case HeldFlood::Kind::neighbour:
        datagrams = floodMessages(test::Flood::strangersXX, hostKey, floodPoolSize);
        sources = PoolSender::bound(plan.from, plan.count);
        newPhoneAddress = phoneNetworkHost;
        target = phoneNetworkHost;
        std::snprintf(name, sizeof name, "XX, %zu sockets of %s", plan.count, plan.from);
        break;
    case HeldFlood::Kind::manyAddresses:
        if (!spoofingWorks()) {
            std::fprintf(stderr, "datagrams sent with IP_PKTINFO do not come from the address set\n");
            std::exit(1);
        }
        datagrams = floodMessages(test::Flood::strangersXX, hostKey, floodPoolSize);
        sources = PoolSender::spoofed(floodAddresses(plan.count), 256);
        if (plan.name == nullptr) {
            std::snprintf(name, sizeof name, "XX from %zu addresses of 127/8", plan.count);
        }
        break;
    case HeldFlood::Kind::group:
        datagrams = floodMessages(test::Flood::strangersXX, hostKey, floodPoolSize);
        sources = groupSources(plan.count);
        newPhoneAddress = phoneNetworkHost;
        target = phoneNetworkHost;
        std::snprintf(name, sizeof name, "XX, %zu addresses of the phones' /64", plan.count);
        break;
    case HeldFlood::Kind::recordings:
        // Distinct all through the flood: the rate times its length and a margin.
        datagrams = recordingsOfPairedPhone(host, plan.perSecond * (heldFloodLength.count() + 2));
        std::snprintf(name, sizeof name, "recordings, new ports of %s", plan.from);
        break;
    }
    std::vector<Bytes> played;
    if (plan.recordings > 0) {
        // Enough for a reconnect every 300 ms all through the flood.
        played = recordingsOfPairedPhone(host, plan.recordings * 64);
    }
    // Made before the relays, which call into it until they stop.
    NetworkObserver observer(plan.observer, host.port, std::move(played), plan.recordings);
    // New phones over the relay come from 127.0.0.3, a device of their own; in the /64 floods, from the
    // host's /64 like the direct ones (not in neighbour64, whose figures came without a relay).
    std::optional<bench::DelayRelay> relay;
    if (plan.kind == HeldFlood::Kind::group) {
        relay.emplace(phoneNetworkHost, host.port, phoneNetworkHost, relayDelay, observer.newPhonesTap());
    } else if (plan.kind != HeldFlood::Kind::neighbour) {
        relay.emplace("127.0.0.1", host.port, "127.0.0.3", relayDelay, observer.newPhonesTap());
    }
    std::optional<bench::DelayRelay> pairedRelay;
    if (plan.pairedThroughRelay) {
        pairedRelay.emplace("127.0.0.1", host.port, relayedPairedPhone, relayDelay, observer.pairedPhoneTap());
    }
    LivePings pings(host);

    const double transportBefore = host.transportClock.milliseconds();
    const double answerBefore = host.answerClock.milliseconds();
    const std::uint64_t dropsBefore = host.kernelDrops();
    const auto start = Clock::now();
    std::optional<FloodSender> newPorts;
    std::optional<PoolSender> pool;
    if (plan.kind == HeldFlood::Kind::replay || plan.kind == HeldFlood::Kind::recordings) {
        newPorts.emplace(host.port, std::move(datagrams), plan.from, plan.perSecond);
    } else if (plan.kind != HeldFlood::Kind::none) {
        pool.emplace(target, host.port, std::move(datagrams), std::move(sources), plan.perSecond);
    }
    std::optional<Reconnects> reconnects;
    if (pairedRelay) {
        // A phone that the host never confirms gives up sooner, so that the row sees more attempts.
        reconnects.emplace(host, "127.0.0.1", pairedRelay->port(), relayedConfirmWait);
    } else {
        reconnects.emplace(host);
    }
    NewPhones direct(host, newPhoneAddress, 0);
    std::optional<NewPhones> relayed;
    if (relay) {
        relayed.emplace(host, "127.0.0.1", relay->port());
    }
    pings.start();
    std::this_thread::sleep_for(heldFloodLength);

    pings.requestStop();
    reconnects->requestStop();
    direct.requestStop();
    if (relayed) {
        relayed->requestStop();
    }
    const FloodSender::Figures flood = newPorts ? newPorts->stop() : pool ? pool->stop() : FloodSender::Figures{};
    const auto stoppedAt = Clock::now();
    const double wall = millisecondsSince(start, stoppedAt);
    const double busiest = std::max(host.transportClock.milliseconds() - transportBefore,
                                    host.answerClock.milliseconds() - answerBefore);
    const std::uint64_t drops = host.kernelDrops() - dropsBefore;
    const std::optional<double> after = reconnectAfterFlood(host, stoppedAt, afterFloodLimit);
    pings.stop();
    const std::string reconnected = reconnects->stop();
    const std::string directFigures = direct.stop();
    const std::string relayFigures = relayed ? relayed->stop() : "-";
    std::this_thread::sleep_for(std::chrono::seconds(1)); // late pongs still count
    relay.reset();
    pairedRelay.reset();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    char rates[32];
    std::snprintf(rates, sizeof rates, "%zu/%.0f", plan.perSecond, flood.perSecond);
    char afterText[16];
    if (after) {
        std::snprintf(afterText, sizeof afterText, "%.0f", *after);
    } else {
        std::snprintf(afterText, sizeof afterText, ">%lld", static_cast<long long>(afterFloodLimit.count() * 1000));
    }
    std::printf("%-40s %-12s %6.1f%% %6.1f%% %7llu  %-12s %-34s %-34s %-22s %-9s %6.0f %s\n", name, rates,
                100 * busiest / wall, 100 * flood.cpuMilliseconds / wall, static_cast<unsigned long long>(drops),
                reconnected.c_str(), directFigures.c_str(), relayFigures.c_str(), pings.figures().c_str(), afterText,
                static_cast<double>(usage.ru_maxrss) / 1024, observer.figures().c_str());
    std::fflush(stdout);
}

struct HeldSection {
    const char* name;
    std::vector<HeldFlood> rows;
};

const std::vector<HeldSection>& heldSections() {
    using Kind = HeldFlood::Kind;
    using Observer = HeldFlood::Observer;
    static const std::vector<HeldSection> sections = {
        {"replay",
         {{Kind::replay, 1100, 1000, "127.0.0.2"},
          {Kind::replay, 2048, 1000, "127.0.0.2"},
          {Kind::replay, 300, 5000, "127.0.0.2"},
          {Kind::replay, 1, 10000, "127.0.0.2"}}},
        {"neighbour64",
         {{Kind::neighbour, 1000, 10000, phoneNetworkNeighbour}, {Kind::neighbour, 1000, 10000, otherNetworkDevice}}},
        {"many-addresses", {{Kind::manyAddresses, 20000, 10000}}},
        {"forged-third",
         {{Kind::none, 0, 0, "", Observer::none, 0, "control: nothing forged"},
          {Kind::none, 0, 0, "", Observer::forgeThird, 0, "a forged message 3 on each XX reply"}}},
        {"recordings",
         {{Kind::none, 0, 0, "", Observer::none, 0, "control: paired phone 10 ms away", true},
          {Kind::none, 0, 0, "", Observer::recordingsOwnAddress, 3, "3 recordings/reconnect, phone's address", true},
          {Kind::none, 0, 0, "", Observer::recordingsOtherAddresses, 8, "8 recordings/reconnect, 8 addresses", true},
          {Kind::none, 0, 0, "", Observer::recordingsOtherAddresses, 16, "16 recordings/reconnect, 16 addresses", true},
          {Kind::recordings, 0, 100, relayedPairedPhone, Observer::none, 0, nullptr, true},
          {Kind::recordings, 0, 1000, relayedPairedPhone, Observer::none, 0, nullptr, true}}},
        {"lost-third",
         {{Kind::none, 0, 0, "", Observer::loseThird, 0, "no flood, message 3 lost once"},
          {Kind::manyAddresses, 20000, 10000, "", Observer::loseThird, 0, "XX, 20000 addresses, message 3 lost once"}}},
        {"group64", {{Kind::group, 9, 10000}, {Kind::group, 64, 10000}}},
    };
    return sections;
}

} // namespace

int main(int argc, char** argv) {
    // Options meant for the Google Benchmark programs (--benchmark_...) are ignored.
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] != '-') {
            arguments.emplace_back(argv[i]);
        }
    }
    const std::string section = arguments.empty() ? "all" : arguments[0];
    const long number = arguments.size() > 1 ? std::atol(arguments[1].c_str()) : 0;
    const long second = arguments.size() > 2 ? std::atol(arguments[2].c_str()) : 0;
    const auto& sections = steadySections();
    const auto chosen = std::find_if(sections.begin(), sections.end(), [&](const Section& s) { return section == s.name; });
    const auto& held = heldSections();
    const auto chosenHeld = std::find_if(held.begin(), held.end(), [&](const HeldSection& s) { return section == s.name; });
    if (section != "all" && section != "earlier" && chosen == sections.end() && chosenHeld == held.end()) {
        std::fprintf(stderr, "usage: bench_handshake_flood [earlier [rounds] | none | ports [rate] | phone-ports [rate] | "
                             "header-only [rate] | replay [messages [rate]] | neighbour64 [rate] | many-addresses [rate] | "
                             "forged-third | recordings [rate] | lost-third [rate] | group64 [rate]]\n");
        return 2;
    }
    if (sodium_init() < 0) {
        return 1;
    }
    if (section == "all" || section == "earlier") {
        earlierFloods(number > 0 ? static_cast<int>(number) : 3);
    }
    if (section == "earlier") {
        return 0;
    }
    if (chosenHeld == held.end()) {
        printTableHeader();
        for (auto s = sections.begin(); s != sections.end(); ++s) {
            if (chosen != sections.end() && s != chosen) {
                continue;
            }
            if (number > 0 && s->rows.front().perSecond > 0) {
                SteadyFlood row = s->rows.front();
                row.perSecond = static_cast<std::size_t>(number);
                steadyFlood(row);
                continue;
            }
            for (const SteadyFlood& row : s->rows) {
                steadyFlood(row);
            }
        }
    }
    if (chosen != sections.end()) {
        return 0;
    }
    printHeldTableHeader();
    for (auto s = held.begin(); s != held.end(); ++s) {
        if (chosenHeld != held.end() && s != chosenHeld) {
            continue;
        }
        if (number <= 0) {
            for (const HeldFlood& row : s->rows) {
                heldFlood(row);
            }
            continue;
        }
        // replay K [rate] names the messages and the rate; the others the rate alone, of the rows that
        // have a flood.
        for (HeldFlood row : s->rows) {
            if (row.kind == HeldFlood::Kind::replay) {
                row.count = static_cast<std::size_t>(number);
                row.perSecond = second > 0 ? static_cast<std::size_t>(second) : 1000;
                heldFlood(row);
                break;
            }
            if (row.perSecond == 0) {
                continue;
            }
            row.perSecond = static_cast<std::size_t>(number);
            heldFlood(row);
            if (row.kind == HeldFlood::Kind::recordings) {
                break; // one stream at the rate asked
            }
        }
    }
    return 0;
}
