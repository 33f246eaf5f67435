// The host's handshake admission under floods, on the real UDP listener over loopback (Release).
//
// Threads and CPUs: the host's two threads (its transport queue and the queue that answers pings) run
// on CPUs of their own, the flood senders on others, the floor reader (below) on another, and
// everything else (the phones, relays, observer and the main thread) on the rest; by default 2,3 /
// 4,5 / 6 / 0,1,7, printed at the start. --host-cpus=, --flood-cpus=, --reader-cpus= and
// --other-cpus= (lists like 2,3 or 2-3) change them, --no-pin leaves every thread where the system
// puts it (also done, with a note, when a CPU asked for is not allowed to the process).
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
// Every row with a flood rate (all below) is followed by two lines of detail, and then by the floor:
// - the live session's pings before the flood ("quiet": 20 pings 50 ms apart, their median and how
//   many were answered), the datagrams the flood sent, how (sender threads, and a socket per datagram,
//   a raw socket or a pool of sockets), those the kernel dropped at the listener's socket and in the
//   per-CPU backlog that loopback traffic passes through, and the host's transport thread alone (the
//   answer queue left out; the row's phones are served on it too, which at low rates is most of its
//   time): its share of a core and its CPU per datagram it received (sent less those dropped);
// - the floor: a bare reader on a UDP socket of its own (dual-stack, the listener's 4 MB receive
//   buffer asked for, on the reader's CPU) receives the same flood, at the same rate from the same
//   sources, for 3 s after half a second to settle, once the host's row is done; it does nothing but
//   read, woken by epoll (no timeout): recvmmsg in batches of 64 until the socket is empty, and then
//   recvfrom one datagram at a time (--floor=recvmmsg, recvfrom, both (the default) or off). Printed:
//   its CPU per datagram and share of a core, what it received a second and its drops, and how far the
//   host's transport thread is above it, per datagram.
// Flood senders pace themselves by the clock (every millisecond, what has fallen due, in batches of up
// to 64 on sendmmsg where the datagrams share a socket). Up to 10,000 a second one thread sends, and
// a flood from new ports opens a socket per datagram; above that, as many threads as flood CPUs
// (--flood-threads= changes it) send, and a flood from new ports writes its IPv4 and UDP headers on a
// raw socket, a new source port for every datagram (1024 to 65535 in turn; a socket, a bind and a
// close per datagram cost some 25 µs, so sockets alone fall short of 80,000 a second on two cores).
// The achieved rate is printed beside the rate asked.
//
// Steady floods, one table row each: for 10 s, first messages at a fixed rate, each from a new port,
// replayed round robin from 4,096 made beforehand (more than the host's refusal cache keeps).
// Meanwhile the paired phone reconnects with the real connector from 127.0.0.1 again and again
// (connect, a ping so that the host confirms the session, close, 300 ms pause), new phones (a key of
// their own each, XX) connect from 127.0.0.1 one after another, and a second paired phone, connected
// before the flood, pings its live session every 250 ms. A ping is the session's own round-trip probe:
// a Ping message (telemetry channel, unreliable) that the host side answers with a Pong, as the host's
// session controller does; its round trip runs through the host's transport thread twice. Printed per
// row: the rate asked and achieved, the busiest host thread's CPU (transport queue, or the queue that
// answers pings) and the flood senders' threads, each as a share of one core over the flood's wall
// time; the datagrams the kernel dropped at the listener's socket; reconnects confirmed by the host
// within 2 s of the attempt's start, of all attempts, and the longest; the new phones as in the floods
// against held state below; pings answered of those sent, median and longest round trip; the process's
// peak RSS so far.
//   none         no flood, the baseline
//   ports        IK with random keys from new ports of 127.0.0.2, 5,000 and 10,000 a second
//   phone-ports  IK with random keys from new ports of 127.0.0.1 (the phones' own address), 2,000 a second
//   header-only  17-byte first messages from new ports of 127.0.0.2, 10,000 a second
//
// Floods against held handshake state, one row each, in a network namespace the program makes for
// itself (as root: unshare, loopback up, 2001:db8:1:2::1 and ::2, 2001:db8:1:2::a:0 to ::a:3f and
// 2001:db8:9:9::1 on it, and local routes to itself for 2001:db8:1:2::b:0/112, 2001:db8:1000::/36 and
// 2001:db8:2000::/36, whose addresses no device has: floods send from them on sockets bound to :: with
// IPV6_FREEBIND, the source set per datagram (IPV6_PKTINFO), and the host's answers to them land on
// those sockets). For 12 s a flood runs while, as above, the paired phone reconnects from
// 127.0.0.1 and the second paired phone pings its live session; new phones (a key of their own each,
// XX) connect one after another, directly (from 127.0.0.1) and through a relay that holds every
// datagram 10 ms in each direction (from 127.0.0.3; not in neighbour64, whose new phones come from the
// IPv6 /64 directly); when the flood stops, the paired phone connects again until the host hands it a
// session. Printed per row, besides the rate and the threads as above: the datagrams the kernel
// dropped at the listener's socket during the flood; the paired phone's reconnects confirmed within
// 2 s (and the longest); for each kind of new phone, XX completed within 2 s (the phone's connector
// returned a session and the host handed it over) of all attempts, the median time to that, those
// completed within 4 s, "late": those whose host session came only after 4 s, and "nh": handshakes
// the phone finished for which the host had no session 4 s after the attempt's start nor 1 s after
// the phone finished; the pings; how long after the flood stopped the paired phone had a session
// (">20000": not within 20 s); what the observer did (below). Rows that say so run on after the 12 s
// until the paired phone and each kind of new phone have ended 8 attempts (60 s at most). Where a
// flood's sources are sockets of the wildcard address (copies, appended-copies), a line under the row
// gives what the host sent to those sources during the flood: each answer to one of their addresses
// lands on the socket that sent from it, and a thread of the bench reads and counts them (a second,
// of all kinds, handshake replies and retry datagrams, and the most in one whole second).
//   replay [K [rate]]  K first messages the paired phone wrote (IK, each with an ephemeral key of its
//                      own, never completed, as a listener on the network could keep them) sent round
//                      robin from new ports of 127.0.0.2: 1,100 and 2,048 at 1,000 a second, 300 at
//                      5,000, one at 10,000 (default rate of a given K: 1,000)
//   neighbour64 [rate] XX with random keys from 1,000 sockets of 2001:db8:1:2::2, a second device in the
//                      /64 of the new phones (which reach the host at 2001:db8:1:2::1 and so come from
//                      that address), then the same from 2001:db8:9:9::1 in another /64; 10,000 a second
//   many-addresses [rate...]  XX with random keys from 20,000 addresses of 127/8 (127.0.10.1 and on,
//                      the source set per datagram on a pool of 256 sockets, 64 addresses a socket),
//                      10,000 a second; give 40000 80000 for the rows at those rates
//   squat [rate...]    valid XX first messages (a key and a sender index of their own each) from new
//                      ports of 127.0.0.3, the address the relayed phones come from: the new phones
//                      through the relay and the paired phone through the same relay, so from that
//                      address too; 6, 50, 200 and 1,000 a second
//   group64 [rate]     XX with random keys from about 1,000 sockets over 9, then 64 addresses of the new
//                      phones' /64 (2001:db8:1:2::a:0 and on), one address after another; new phones
//                      from 2001:db8:1:2::1, directly and through the relay; 10,000 a second
//   neighbour-groups [G...]  a neighbour in the new phones' /64 sends XX with random keys from 4
//                      addresses of it (2001:db8:1:2::a:0 to ::a:3, 64 sockets each, so that each
//                      endpoint asks about once a second) at 250 a second in all, and from a new address
//                      of it for every datagram (2001:db8:1:2::b:0 and on, see above) at 600 a second;
//                      with it, G other /64s (2001:db8:1000::1, 2001:db8:1001::1, ..., one address each)
//                      send one XX first message a second each. Every first message is distinct all
//                      through the flood. New phones from 2001:db8:1:2::1, directly and through the
//                      relay, the paired phone directly from 127.0.0.1; at least 8 attempts each (see
//                      above), and the new phones' completions within 3 s are given too ("3s:");
//                      G = 150, 300, 600 and 1,000
//   copies [rate...]   one valid XX first message is sent from 127.0.0.7, and the host answers it
//                      (the line under the row says whether it did); then byte-identical copies of it
//                      come from 20,000 addresses of 127/8 (as in many-addresses) at 40,000 a second.
//                      Printed besides: what the host sent to those addresses (see above)
//   many-addresses6 [rate...]  XX with random keys from 100,000 IPv6 /64s, one address each
//                      (2001:db8:2000:0::1, 2001:db8:2000:1::1, ..., from 256 sockets, 64 addresses a
//                      socket, see above) to the host's 2001:db8:1:2::1, 4,096 first messages round
//                      robin as in many-addresses; the phones as there, over IPv4; 80,000 a second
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
//   preempt            no flood; the paired phone reconnects through a relay of its own as in
//                      recordings. Each time a phone sends a first message (its retransmissions too),
//                      the observer, seeing it pass the relay, writes an XX first message carrying
//                      that phone's sender index (a key of its own, otherwise valid) and sends it from
//                      127.0.0.6 straight to the host, which has it some 10 ms before the phone's own:
//                      for the new phones behind the relay, then for the paired phone; then the same
//                      two rows with the datagram sent 30 ms after the phone's (control)
//   appended           no flood; the paired phone reconnects through a relay of its own as in
//                      recordings; at least 8 attempts each (see above). Each time a phone sends a first
//                      message (its retransmissions too, which repeat it byte for byte), the observer,
//                      seeing it pass the relay, copies it, appends one byte (after the Noise message,
//                      which the handshake does not read) and sends the copy from 127.0.0.6 (one socket)
//                      straight to the host, which has it some 10 ms before the phone's own: for the
//                      paired phone (IK), then for the new phones behind the relay (XX); then, for each,
//                      the phone's first send of each attempt is lost at the relay and only that send
//                      is copied, appended, 100 ms after it (there first without a race; the phone's
//                      retransmissions pass); then the controls, for each: a byte-identical copy sent
//                      at once, and the appended copy sent 30 ms after the phone's own
//   appended-copies [rate...]  as appended's first row (the paired phone's appended copy there first),
//                      and with it, from the first message of the paired phone that passes its relay
//                      on, byte-identical copies of the phone's latest first message from 20,000
//                      addresses of 127/8 (as in many-addresses) at 40,000 a second; at least 8
//                      attempts each. Printed besides: what the host sent to those addresses
//
// Numbers are printed, never checked.
// Usage: bench_handshake_flood [options] [earlier [rounds of 2, default 3] | none | ports [rate...]
//                               | phone-ports [rate...] | header-only [rate...] | replay [K [rate]]
//                               | neighbour64 [rate...] | many-addresses [rate...] | squat [rate...]
//                               | forged-third | recordings [rate...] | lost-third [rate...]
//                               | preempt | group64 [rate...] | appended | neighbour-groups [G...]
//                               | copies [rate...] | appended-copies [rate...]
//                               | many-addresses6 [rate...]]; with no section, all of them. Rates
//                               given replace those of the rows with a flood, one run of the section
//                               for each (neighbour-groups: each G given, one row). Options:
//                               --host-cpus=LIST --flood-cpus=LIST --reader-cpus=LIST
//                               --other-cpus=LIST --no-pin --flood-threads=N
//                               --floor=recvmmsg|recvfrom|both|off

#include "bench/DelayRelay.h"
#include "tests/support/LoopbackUDP.h"
#include "tests/support/RecordingTransportSessionDelegate.h"
#include "tests/transport/HandshakeTestSupport.h"
#include "tests/transport/UDPTestWorld.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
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
#include <string_view>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

using namespace druvel;
using namespace druvel::transport;
using Clock = std::chrono::steady_clock;

namespace {

double millisecondsSince(Clock::time_point start, Clock::time_point end = Clock::now()) {
    return std::chrono::duration<double, std::milli>(end - start).count();
}

// Where the bench's threads run. The host's threads are pinned when the host is made, the flood
// senders and the floor reader when they start; everything else inherits the main thread's CPUs.
struct CpuPlan {
    std::vector<int> host{2, 3};
    std::vector<int> flood{4, 5};
    std::vector<int> reader{6};
    std::vector<int> rest{0, 1, 7};
    bool pin = true;
    std::size_t floodThreads = 0; // above socketSenderLimit; 0: one per flood CPU
};

CpuPlan& cpuPlan() {
    static CpuPlan plan;
    return plan;
}

// "2,3" or "2-3" (or both, "0,1,6-7"); nothing for text that is not such a list.
std::optional<std::vector<int>> parseCpus(const std::string& text) {
    const auto number = [](std::string_view digits) -> std::optional<int> {
        int value = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size() || value < 0 ||
            value >= CPU_SETSIZE) {
            return std::nullopt;
        }
        return value;
    };
    std::vector<int> cpus;
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t end = std::min(text.find(',', at), text.size());
        const std::string_view item = std::string_view(text).substr(at, end - at);
        const std::size_t dash = item.find('-');
        const auto first = number(item.substr(0, dash));
        const auto last = dash == std::string_view::npos ? first : number(item.substr(dash + 1));
        if (!first || !last || *first > *last) {
            return std::nullopt;
        }
        for (int cpu = *first; cpu <= *last; ++cpu) {
            cpus.push_back(cpu);
        }
        at = end + 1;
    }
    return cpus;
}

std::string cpuText(const std::vector<int>& cpus) {
    std::string text;
    for (const int cpu : cpus) {
        text += (text.empty() ? "" : ",") + std::to_string(cpu);
    }
    return text;
}

// Pins the calling thread to `cpus` (when the plan pins at all).
void pinCurrentThread(const std::vector<int>& cpus) {
    if (!cpuPlan().pin || cpus.empty()) {
        return;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int cpu : cpus) {
        CPU_SET(cpu, &set);
    }
    if (const int error = pthread_setaffinity_np(pthread_self(), sizeof set, &set); error != 0) {
        std::fprintf(stderr, "cannot pin a thread to CPUs %s: %s\n", cpuText(cpus).c_str(), std::strerror(error));
        std::exit(1);
    }
}

// The calling thread on `cpus` while this lives, then back on the rest.
class ScopedPin {
public:
    explicit ScopedPin(const std::vector<int>& cpus) { pinCurrentThread(cpus); }
    ~ScopedPin() { pinCurrentThread(cpuPlan().rest); }
    ScopedPin(const ScopedPin&) = delete;
    ScopedPin& operator=(const ScopedPin&) = delete;
};

// The CPU time (user and system) of one thread, readable from any thread of the process while it runs.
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

// What a flood sends, made once and shared by its senders (the host's, then the floor's).
using Datagrams = std::shared_ptr<const std::vector<Bytes>>;

// First messages of one kind, each with a sender index of its own (`firstIndex` and on), naming
// `hostKey`. Many are written on a few threads (each costs a key pair or two).
Datagrams floodMessages(test::Flood flood, const Bytes& hostKey, std::size_t count, std::uint32_t firstIndex = 1'000'000) {
    auto datagrams = std::make_shared<std::vector<Bytes>>(count);
    const std::size_t writers = count >= 8192 ? 4 : 1;
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < writers; ++t) {
        threads.emplace_back([&, t] {
            for (std::size_t i = t; i < count; i += writers) {
                (*datagrams)[i] = test::floodFirstMessage(flood, firstIndex + static_cast<std::uint32_t>(i), hostKey);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    return datagrams;
}

// Datagrams the kernel dropped at the UDP socket bound to `port` (its receive buffer was full) so far,
// in the calling thread's network namespace.
std::uint64_t socketDrops(std::uint16_t port) {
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

// Datagrams dropped before they reached any socket: loopback traffic passes through a per-CPU backlog
// (net.core.netdev_max_backlog), and what does not fit there is counted in the second column of
// /proc/net/softnet_stat, one line per CPU, in hexadecimal.
std::uint64_t backlogDrops() {
    std::FILE* file = std::fopen("/proc/net/softnet_stat", "r");
    if (file == nullptr) {
        return 0;
    }
    std::uint64_t total = 0;
    char line[512];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        unsigned processed = 0;
        unsigned dropped = 0;
        if (std::sscanf(line, "%x %x", &processed, &dropped) == 2) {
            total += dropped;
        }
    }
    std::fclose(file);
    return total;
}

// The host: the real listener on 127.0.0.1 on its transport queue, with the world's client and a second
// phone paired. Every session it hands over is kept, and answers pings on a queue of its own (standing
// in for the host's session controller); when each phone's sessions were handed over is recorded. Both
// queues' threads run on the host's CPUs.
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
        transportClock = world.onHostQueue([] {
            pinCurrentThread(cpuPlan().host);
            return ThreadClock::ofCurrentThread();
        });
        answerQueue->runSync([&] {
            pinCurrentThread(cpuPlan().host);
            answerClock = ThreadClock::ofCurrentThread();
        });
    }
    ~Host() {
        listener->stop();
        // stop() runs on the transport queue: wait for it, so that no session (a phone's last message
        // may be on its way) is handed to this object once it is gone.
        world.hostQueue->runSync([] {});
    }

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
    std::uint64_t kernelDrops() const { return socketDrops(port); }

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
    const Datagrams datagrams = floodMessages(test::Flood::unknownKeysIK, host.world.hostKey.publicKey(), ports * perPort);
    // The main thread is the flood here: it sends from the flood's CPUs.
    const ScopedPin pinned(cpuPlan().flood);
    std::deque<testsupport::LoopbackSocket> sockets;
    for (std::size_t p = 0; p < ports; ++p) {
        sockets.emplace_back("127.0.0.2");
    }
    std::size_t replies = 0;
    std::size_t retries = 0;
    // Beyond the host's retry budget a first message gets no answer at all: a round is over once
    // every port has its answer or the host has counted the retry it withheld.
    const auto withheld = [&] {
        return host.world.onHostQueue([&] { return host.listener->engine()->withheldRetryCount(); });
    };
    const std::uint64_t withheldBefore = withheld();
    const double cpuBefore = host.transportClock.milliseconds();
    const auto start = Clock::now();
    for (std::size_t round = 0; round < perPort; ++round) {
        const std::uint64_t withheldAtRound = withheld();
        for (std::size_t p = 0; p < ports; ++p) {
            sockets[p].sendTo("127.0.0.1", host.port, (*datagrams)[round * ports + p]);
        }
        std::vector<bool> answered(ports, false);
        std::size_t got = 0;
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (got + (withheld() - withheldAtRound) < ports && Clock::now() < deadline) {
            for (std::size_t p = 0; p < ports; ++p) {
                if (answered[p]) {
                    continue;
                }
                const auto answer = sockets[p].receive(std::chrono::milliseconds(0));
                if (!answer) {
                    continue;
                }
                answered[p] = true;
                got += 1;
                if (answer->bytes.at(0) == rawValue(PacketKind::handshake)) {
                    replies += 1;
                    (void)sockets[p].receive(std::chrono::seconds(10)); // the refusal packet
                } else {
                    retries += 1;
                }
            }
        }
    }
    const double wall = millisecondsSince(start);
    const double cpu = host.transportClock.milliseconds() - cpuBefore;
    const double perMessage = cpu * 1000 / static_cast<double>(datagrams->size());
    std::printf("4200 IK from 210 ports of one address: %zu replies, %zu retries, %llu unanswered in %.0f ms\n", replies,
                retries, static_cast<unsigned long long>(withheld() - withheldBefore), wall);
    std::printf("  host transport thread CPU %.0f ms (%.0f%% of the flood's wall time), %.1f us per first message\n", cpu,
                100 * cpu / wall, perMessage);
    std::printf("  raw X25519 %.1f us; per first message / 5 X25519 = %.2f\n", x25519, perMessage / (5 * x25519));
}

// Calls `send(first, count, thread)` for the datagrams numbered 0, 1, 2, ... at `perSecond` in all, on
// `threads` threads of its own (on the flood's CPUs) until stopped. Paced by the clock: every
// millisecond each thread claims what has fallen due, in consecutive runs of at most maxBatch, so
// that the threads together keep the rate and a run can go out in one system call. `send` returns how
// many of them it sent (fewer when it had nothing to send yet).
class PacedSender {
public:
    struct Figures {
        double perSecond = 0;       // the rate achieved
        double cpuMilliseconds = 0; // the sender threads' CPU time, together
        std::uint64_t sent = 0;
        std::size_t threads = 0;
    };
    using Send = std::function<std::size_t(std::size_t first, std::size_t count, std::size_t thread)>;
    static constexpr std::size_t maxBatch = 64;

    PacedSender(std::size_t perSecond, std::size_t threads, Send send)
        : send_(std::move(send)), perSecond_(static_cast<double>(perSecond)), start_(Clock::now()),
          cpu_(std::max<std::size_t>(threads, 1), 0.0) {
        for (std::size_t thread = 0; thread < cpu_.size(); ++thread) {
            threads_.emplace_back([this, thread] { run(thread); });
        }
    }
    ~PacedSender() { stop(); }
    PacedSender(const PacedSender&) = delete;
    PacedSender& operator=(const PacedSender&) = delete;

    // Stops sending.
    Figures stop() {
        stop_ = true;
        if (!threads_.empty()) {
            for (std::thread& thread : threads_) {
                thread.join();
            }
            figures_.threads = threads_.size();
            threads_.clear();
            figures_.sent = sent_;
            figures_.perSecond = static_cast<double>(sent_) * 1000 / millisecondsSince(start_);
            for (const double cpu : cpu_) {
                figures_.cpuMilliseconds += cpu;
            }
        }
        return figures_;
    }

private:
    void run(std::size_t thread) {
        pinCurrentThread(cpuPlan().flood);
        while (!stop_) {
            const double due = std::chrono::duration<double>(Clock::now() - start_).count() * perSecond_;
            const auto limit = static_cast<std::size_t>(std::ceil(due + 1));
            std::size_t first = claimed_.load();
            while (first < limit && !stop_) {
                const std::size_t count = std::min(maxBatch, limit - first);
                if (!claimed_.compare_exchange_weak(first, first + count)) {
                    continue; // `first` now holds what another thread left
                }
                sent_ += send_(first, count, thread);
                first = claimed_.load();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        cpu_[thread] = ThreadClock::ofCurrentThread().milliseconds();
    }

    Send send_;
    double perSecond_;
    Clock::time_point start_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> claimed_{0};
    std::atomic<std::uint64_t> sent_{0};
    std::vector<double> cpu_; // each thread's, written as it ends
    Figures figures_;
    std::vector<std::thread> threads_;
};

// What the host sent to a flood's sources that are not its own sockets' addresses, as a pool of
// sockets bound to the wildcard address receives it (each answer lands on the socket that sent from
// the address and port it goes to). Counted from the flood's start to the reading.
struct AnswerFigures {
    std::uint64_t replies = 0; // handshake datagrams: answers to a first message, refusals
    std::uint64_t retries = 0; // retry datagrams
    std::uint64_t other = 0;
    std::uint64_t busiestSecond = 0; // the most in one whole second since the start
    std::uint64_t drops = 0;         // dropped by the kernel at the pool's sockets
    double seconds = 0;

    std::uint64_t total() const { return replies + retries + other; }
    // "N/s (replies R/s, retries T/s; busiest second B)".
    std::string text() const {
        const double wall = std::max(seconds, 1e-3);
        const std::string dropped = drops > 0 ? "; " + std::to_string(drops) + " dropped unread" : "";
        char line[160];
        std::snprintf(line, sizeof line, "%.0f/s (replies %.0f/s, retries %.0f/s; busiest second %llu%s)",
                      static_cast<double>(total()) / wall, static_cast<double>(replies) / wall,
                      static_cast<double>(retries) / wall, static_cast<unsigned long long>(busiestSecond),
                      dropped.c_str());
        return line;
    }
};

// A running flood: stop() ends it and says what it sent; how() how it sends; answers() what the host
// sent back to its sources, when the flood counts that.
class FloodSource {
public:
    virtual ~FloodSource() = default;
    virtual PacedSender::Figures stop() = 0;
    virtual std::string how() const = 0;
    virtual std::optional<AnswerFigures> answers() const { return std::nullopt; }
};

// Up to this rate a flood sends on one thread, and from new ports with a socket per datagram, as the
// earlier rows always did; above it, on senderThreads(), and from new ports on a raw socket.
constexpr std::size_t socketSenderLimit = 10'000;

std::size_t senderThreads(std::size_t perSecond) {
    if (perSecond <= socketSenderLimit) {
        return 1;
    }
    const CpuPlan& plan = cpuPlan();
    return plan.floodThreads > 0 ? plan.floodThreads : std::max<std::size_t>(plan.flood.size(), 1);
}

// Sends `datagrams` round robin to 127.0.0.1:`hostPort` at `perSecond` until stopped, each from a socket
// of its own bound to `from` (so from a new port each time); each thread's last `keptOpen` sockets stay
// open, the others are closed right after sending.
class FloodSender final : public FloodSource {
public:
    FloodSender(std::uint16_t hostPort, Datagrams datagrams, std::string from, std::size_t perSecond,
                std::size_t keptOpen = 0, std::size_t threads = 1)
        : datagrams_(std::move(datagrams)), open_(std::max<std::size_t>(threads, 1)),
          pacer_(perSecond, threads,
                 [this, hostPort, from = std::move(from), keptOpen](std::size_t first, std::size_t count, std::size_t thread) {
                     std::deque<testsupport::LoopbackSocket>& open = open_[thread];
                     for (std::size_t n = first; n < first + count; ++n) {
                         open.emplace_back(from).sendTo("127.0.0.1", hostPort, (*datagrams_)[n % datagrams_->size()]);
                         if (open.size() > keptOpen) {
                             open.pop_front();
                         }
                     }
                     return count;
                 }) {}

    PacedSender::Figures stop() override { return pacer_.stop(); }
    std::string how() const override { return "a socket per datagram"; }

private:
    Datagrams datagrams_;
    std::vector<std::deque<testsupport::LoopbackSocket>> open_; // one for each sender thread, its own
    PacedSender pacer_;
};

// The same flood from new ports for rates one thread of sockets cannot reach: each thread writes the
// IPv4 and UDP headers itself on a raw socket (needs CAP_NET_RAW), datagram n from port 1024 + n mod
// 64,512 of `from`, and sends each batch with one sendmmsg. Nothing listens on those ports: the host's
// answers find no socket, as with the closed sockets of FloodSender. The UDP checksum is left out
// (zero, allowed over IPv4); the kernel fills in the IP header's.
class RawPortSender final : public FloodSource {
public:
    static bool available() {
        const int fd = ::socket(AF_INET, SOCK_RAW, IPPROTO_RAW);
        if (fd < 0) {
            return false;
        }
        ::close(fd);
        return true;
    }

    RawPortSender(std::uint16_t hostPort, Datagrams datagrams, const std::string& from, std::size_t perSecond,
                  std::size_t threads)
        : datagrams_(std::move(datagrams)), hostPort_(hostPort), scratch_(std::max<std::size_t>(threads, 1)) {
        if (::inet_pton(AF_INET, from.c_str(), &from_) != 1) {
            std::fprintf(stderr, "a raw flood needs an IPv4 source address, not %s\n", from.c_str());
            std::exit(1);
        }
        host_.sin_family = AF_INET;
        host_.sin_port = htons(hostPort);
        ::inet_pton(AF_INET, "127.0.0.1", &host_.sin_addr);
        for (std::size_t t = 0; t < scratch_.size(); ++t) {
            const int fd = ::socket(AF_INET, SOCK_RAW, IPPROTO_RAW);
            if (fd < 0) {
                std::fprintf(stderr, "cannot open a raw socket: %s\n", std::strerror(errno));
                std::exit(1);
            }
            const int size = 4 << 20;
            ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
            fds_.push_back(fd);
        }
        pacer_.emplace(perSecond, scratch_.size(),
                       [this](std::size_t first, std::size_t count, std::size_t thread) {
                           send(first, count, thread);
                           return count;
                       });
    }
    ~RawPortSender() override {
        stop();
        for (const int fd : fds_) {
            ::close(fd);
        }
    }
    RawPortSender(const RawPortSender&) = delete;
    RawPortSender& operator=(const RawPortSender&) = delete;

    PacedSender::Figures stop() override { return pacer_->stop(); }
    std::string how() const override { return "raw socket, a new source port each"; }

private:
    static constexpr std::size_t headers = 28; // IPv4 without options, UDP
    static constexpr std::size_t largest = 1500;
    struct Scratch {
        std::array<std::array<std::uint8_t, largest>, PacedSender::maxBatch> packets{};
        std::array<iovec, PacedSender::maxBatch> segments{};
        std::array<mmsghdr, PacedSender::maxBatch> messages{};
    };

    static void put16(std::uint8_t* at, std::size_t value) {
        at[0] = static_cast<std::uint8_t>(value >> 8);
        at[1] = static_cast<std::uint8_t>(value);
    }

    void send(std::size_t first, std::size_t count, std::size_t thread) {
        Scratch& scratch = scratch_[thread];
        std::size_t ready = 0;
        for (std::size_t n = first; n < first + count; ++n) {
            const Bytes& datagram = (*datagrams_)[n % datagrams_->size()];
            if (datagram.size() > largest - headers) {
                continue;
            }
            std::uint8_t* packet = scratch.packets[ready].data();
            packet[0] = 0x45; // IPv4, five words of header
            packet[1] = 0;
            put16(packet + 2, headers + datagram.size());
            put16(packet + 4, 0);      // identification: the kernel's
            put16(packet + 6, 0x4000); // don't fragment
            packet[8] = 64;
            packet[9] = IPPROTO_UDP;
            put16(packet + 10, 0); // header checksum: the kernel's
            std::memcpy(packet + 12, &from_, 4);
            std::memcpy(packet + 16, &host_.sin_addr, 4);
            put16(packet + 20, 1024 + n % 64512);
            put16(packet + 22, hostPort_);
            put16(packet + 24, 8 + datagram.size());
            put16(packet + 26, 0);
            std::memcpy(packet + headers, datagram.data(), datagram.size());
            scratch.segments[ready] = iovec{packet, headers + datagram.size()};
            msghdr& message = scratch.messages[ready].msg_hdr;
            message = msghdr{};
            message.msg_name = &host_;
            message.msg_namelen = sizeof host_;
            message.msg_iov = &scratch.segments[ready];
            message.msg_iovlen = 1;
            ready += 1;
        }
        for (std::size_t done = 0; done < ready;) {
            const int sent = ::sendmmsg(fds_[thread], scratch.messages.data() + done, static_cast<unsigned>(ready - done), 0);
            if (sent <= 0) {
                break;
            }
            done += static_cast<std::size_t>(sent);
        }
    }

    Datagrams datagrams_;
    std::uint16_t hostPort_;
    in_addr from_{};
    sockaddr_in host_{};
    std::vector<int> fds_;          // one for each sender thread
    std::vector<Scratch> scratch_;  // one for each sender thread
    std::optional<PacedSender> pacer_; // made last, stopped first
};

// Reads every datagram that arrives at `fds` (not owned; they outlive it) on a thread of its own
// (epoll, then recvmmsg until each is empty) and counts them by kind, and per second since it started.
class AnswerCounter {
public:
    explicit AnswerCounter(std::vector<int> fds) : fds_(std::move(fds)), start_(Clock::now()) {
        epoll_ = ::epoll_create1(0);
        stopEvent_ = ::eventfd(0, EFD_NONBLOCK);
        const int size = 4 << 20;
        for (const int fd : fds_) {
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        }
        std::vector<int> watched = fds_;
        watched.push_back(stopEvent_);
        for (const int fd : watched) {
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.fd = fd;
            ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
        }
        thread_ = std::thread([this] { run(); });
    }
    ~AnswerCounter() {
        const std::uint64_t one = 1;
        (void)!::write(stopEvent_, &one, sizeof one);
        thread_.join();
        ::close(stopEvent_);
        ::close(epoll_);
    }
    AnswerCounter(const AnswerCounter&) = delete;
    AnswerCounter& operator=(const AnswerCounter&) = delete;

    AnswerFigures read() const {
        AnswerFigures figures;
        figures.replies = replies_.load();
        figures.retries = retries_.load();
        figures.other = other_.load();
        figures.seconds = std::chrono::duration<double>(Clock::now() - start_).count();
        const auto whole = static_cast<std::size_t>(figures.seconds);
        std::lock_guard guard(lock_);
        for (std::size_t second = 0; second < std::min(whole, perSecond_.size()); ++second) {
            figures.busiestSecond = std::max(figures.busiestSecond, perSecond_[second]);
        }
        for (const int fd : fds_) {
            sockaddr_storage local{};
            socklen_t length = sizeof local;
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
            figures.drops += socketDrops(ntohs(local.ss_family == AF_INET
                                                   ? reinterpret_cast<const sockaddr_in*>(&local)->sin_port
                                                   : reinterpret_cast<const sockaddr_in6*>(&local)->sin6_port));
        }
        return figures;
    }

private:
    static constexpr std::size_t batch = 64;

    void run() {
        std::vector<std::array<std::uint8_t, 2048>> buffers(batch);
        std::array<iovec, batch> segments{};
        std::array<mmsghdr, batch> messages{};
        for (std::size_t i = 0; i < batch; ++i) {
            segments[i] = iovec{buffers[i].data(), buffers[i].size()};
            messages[i].msg_hdr.msg_iov = &segments[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        std::array<epoll_event, 64> events{};
        for (;;) {
            const int ready = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), -1);
            for (int e = 0; e < ready; ++e) {
                const int fd = events[static_cast<std::size_t>(e)].data.fd;
                if (fd == stopEvent_) {
                    return;
                }
                for (;;) {
                    const int got = ::recvmmsg(fd, messages.data(), batch, MSG_DONTWAIT, nullptr);
                    if (got <= 0) {
                        break;
                    }
                    for (int m = 0; m < got; ++m) {
                        const std::uint8_t kind = messages[static_cast<std::size_t>(m)].msg_len > 0
                                                      ? buffers[static_cast<std::size_t>(m)][0]
                                                      : 0;
                        if (kind == rawValue(PacketKind::handshake)) {
                            replies_ += 1;
                        } else if (kind == rawValue(PacketKind::retry)) {
                            retries_ += 1;
                        } else {
                            other_ += 1;
                        }
                    }
                    const auto second = static_cast<std::size_t>(
                        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start_).count());
                    std::lock_guard guard(lock_);
                    if (perSecond_.size() <= second) {
                        perSecond_.resize(second + 1, 0);
                    }
                    perSecond_[second] += static_cast<std::uint64_t>(got);
                }
            }
        }
    }

    std::vector<int> fds_;
    Clock::time_point start_;
    int epoll_ = -1;
    int stopEvent_ = -1;
    std::atomic<std::uint64_t> replies_{0};
    std::atomic<std::uint64_t> retries_{0};
    std::atomic<std::uint64_t> other_{0};
    mutable std::mutex lock_;
    std::vector<std::uint64_t> perSecond_;
    std::thread thread_;
};

// What a flood sends when it changes while the flood runs (an observer's copies of the phone's latest
// first message); nothing at first.
class LiveDatagrams {
public:
    LiveDatagrams() = default;
    explicit LiveDatagrams(Datagrams datagrams) : datagrams_(std::move(datagrams)) {}
    void set(Datagrams datagrams) {
        std::lock_guard guard(lock_);
        datagrams_ = std::move(datagrams);
    }
    Datagrams get() const {
        std::lock_guard guard(lock_);
        return datagrams_;
    }

private:
    mutable std::mutex lock_;
    Datagrams datagrams_;
};

#ifndef IPV6_FREEBIND
#define IPV6_FREEBIND 78 // Linux 4.15 and later
#endif

// Sends `datagrams` round robin to the host at `perSecond` until stopped, from a pool of sockets that
// never read: datagram n goes from source n % sources. A source is either a socket bound to an address
// of its own, or one of a few sockets bound to the wildcard address that sets the source address of
// each datagram: IP_PKTINFO, any address of 127/8; or IPV6_PKTINFO on a socket allowed to use an
// address the system does not have (IPV6_FREEBIND), from a range that the private network namespace
// routes to itself (a local route, see enterPrivateNetwork). The host's answers then still land on a
// socket, and no ICMP error comes back to the host; with `countAnswers`, a thread reads them and
// counts them (answers()). Consecutive datagrams of one socket go out in one sendmmsg. Paced by a
// PacedSender.
class PoolSender final : public FloodSource {
public:
    struct Source {
        int fd = -1;
        std::optional<in_addr> from;   // set per datagram (IP_PKTINFO)
        std::optional<in6_addr> from6; // set per datagram (IPV6_PKTINFO)
    };

    // `count` sockets bound to `address`.
    static std::vector<Source> bound(const std::string& address, std::size_t count) {
        std::vector<Source> sources;
        for (std::size_t i = 0; i < count; ++i) {
            sources.push_back(Source{openBound(address), std::nullopt, std::nullopt});
        }
        return sources;
    }
    // Every address of `addresses` (all IPv4, or all IPv6), spread over `sockets` sockets bound to the
    // wildcard address, a run of maxBatch consecutive addresses on each, so that a batch mostly goes
    // out in one call.
    static std::vector<Source> spoofed(const std::vector<std::string>& addresses, std::size_t sockets) {
        in6_addr probe{};
        const bool v6 = !addresses.empty() && ::inet_pton(AF_INET6, addresses.front().c_str(), &probe) == 1;
        std::vector<int> fds;
        for (std::size_t i = 0; i < sockets; ++i) {
            const int fd = openBound(v6 ? "::" : "0.0.0.0");
            const int on = 1;
            if (v6 && ::setsockopt(fd, IPPROTO_IPV6, IPV6_FREEBIND, &on, sizeof on) != 0) {
                std::fprintf(stderr, "cannot let a flood socket send from any address (IPV6_FREEBIND): %s\n",
                             std::strerror(errno));
                std::exit(1);
            }
            fds.push_back(fd);
        }
        std::vector<Source> sources;
        sources.reserve(addresses.size());
        for (std::size_t i = 0; i < addresses.size(); ++i) {
            Source source{fds[(i / PacedSender::maxBatch) % sockets], std::nullopt, std::nullopt};
            if (v6) {
                in6_addr from{};
                if (::inet_pton(AF_INET6, addresses[i].c_str(), &from) != 1) {
                    std::fprintf(stderr, "not an IPv6 address: %s\n", addresses[i].c_str());
                    std::exit(1);
                }
                source.from6 = from;
            } else {
                in_addr from{};
                ::inet_pton(AF_INET, addresses[i].c_str(), &from);
                source.from = from;
            }
            sources.push_back(source);
        }
        return sources;
    }

    PoolSender(const std::string& hostAddress, std::uint16_t hostPort, Datagrams datagrams, std::vector<Source> sources,
               std::size_t perSecond, std::size_t threads = 1, bool countAnswers = false)
        : PoolSender(hostAddress, hostPort, std::make_shared<LiveDatagrams>(std::move(datagrams)), std::move(sources),
                     perSecond, threads, countAnswers) {}
    PoolSender(const std::string& hostAddress, std::uint16_t hostPort, std::shared_ptr<LiveDatagrams> datagrams,
               std::vector<Source> sources, std::size_t perSecond, std::size_t threads = 1, bool countAnswers = false)
        : datagrams_(std::move(datagrams)), sources_(std::move(sources)), scratch_(std::max<std::size_t>(threads, 1)) {
        host_ = bench::literalSocketAddress(hostAddress, hostPort, hostLength_);
        if (countAnswers) {
            counter_.emplace(fds());
        }
        pacer_.emplace(perSecond, scratch_.size(),
                       [this](std::size_t first, std::size_t count, std::size_t thread) { return send(first, count, thread); });
    }
    ~PoolSender() override {
        stop();
        counter_.reset();
        for (const int fd : fds()) {
            ::close(fd);
        }
    }
    PoolSender(const PoolSender&) = delete;
    PoolSender& operator=(const PoolSender&) = delete;

    PacedSender::Figures stop() override { return pacer_->stop(); }
    std::string how() const override {
        const Source& first = sources_.front();
        if (first.from6) {
            return "freebind sockets of ::, source set per datagram";
        }
        return first.from ? "sockets of 0.0.0.0, source set per datagram" : "a pool of bound sockets";
    }
    std::optional<AnswerFigures> answers() const override {
        if (!counter_) {
            return std::nullopt;
        }
        return counter_->read();
    }

private:
    static constexpr std::size_t controlSpace = std::max(CMSG_SPACE(sizeof(in_pktinfo)), CMSG_SPACE(sizeof(in6_pktinfo)));
    struct Scratch {
        std::array<iovec, PacedSender::maxBatch> segments{};
        std::array<mmsghdr, PacedSender::maxBatch> messages{};
        alignas(cmsghdr) std::array<std::array<char, controlSpace>, PacedSender::maxBatch> control{};
    };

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

    // Each socket once.
    std::vector<int> fds() const {
        std::vector<int> fds;
        for (const Source& source : sources_) {
            fds.push_back(source.fd);
        }
        std::sort(fds.begin(), fds.end());
        fds.erase(std::unique(fds.begin(), fds.end()), fds.end());
        return fds;
    }

    // Datagrams first .. first + count - 1, in runs that share a socket; none while there is nothing
    // to send.
    std::size_t send(std::size_t first, std::size_t count, std::size_t thread) {
        const Datagrams datagrams = datagrams_->get();
        if (!datagrams || datagrams->empty()) {
            return 0;
        }
        Scratch& scratch = scratch_[thread];
        std::size_t n = first;
        while (n < first + count) {
            const int fd = sources_[n % sources_.size()].fd;
            std::size_t run = 0;
            for (; n < first + count && sources_[n % sources_.size()].fd == fd; ++n, ++run) {
                const Source& source = sources_[n % sources_.size()];
                const Bytes& datagram = (*datagrams)[n % datagrams->size()];
                scratch.segments[run] = iovec{const_cast<std::uint8_t*>(datagram.data()), datagram.size()};
                msghdr& message = scratch.messages[run].msg_hdr;
                message = msghdr{};
                message.msg_name = &host_;
                message.msg_namelen = hostLength_;
                message.msg_iov = &scratch.segments[run];
                message.msg_iovlen = 1;
                if (source.from) {
                    message.msg_control = scratch.control[run].data();
                    message.msg_controllen = CMSG_SPACE(sizeof(in_pktinfo));
                    cmsghdr* header = CMSG_FIRSTHDR(&message);
                    header->cmsg_level = IPPROTO_IP;
                    header->cmsg_type = IP_PKTINFO;
                    header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
                    in_pktinfo info{};
                    info.ipi_spec_dst = *source.from;
                    std::memcpy(CMSG_DATA(header), &info, sizeof info);
                } else if (source.from6) {
                    message.msg_control = scratch.control[run].data();
                    message.msg_controllen = CMSG_SPACE(sizeof(in6_pktinfo));
                    cmsghdr* header = CMSG_FIRSTHDR(&message);
                    header->cmsg_level = IPPROTO_IPV6;
                    header->cmsg_type = IPV6_PKTINFO;
                    header->cmsg_len = CMSG_LEN(sizeof(in6_pktinfo));
                    in6_pktinfo info{};
                    info.ipi6_addr = *source.from6;
                    std::memcpy(CMSG_DATA(header), &info, sizeof info);
                }
            }
            for (std::size_t done = 0; done < run;) {
                const int sent = ::sendmmsg(fd, scratch.messages.data() + done, static_cast<unsigned>(run - done), 0);
                if (sent <= 0) {
                    break;
                }
                done += static_cast<std::size_t>(sent);
            }
        }
        return count;
    }

    std::shared_ptr<LiveDatagrams> datagrams_;
    std::vector<Source> sources_;
    std::vector<Scratch> scratch_; // one for each sender thread
    sockaddr_storage host_{};
    socklen_t hostLength_ = 0;
    std::optional<AnswerCounter> counter_; // reads the sockets until they close
    std::optional<PacedSender> pacer_;     // made last, stopped first
};

// Several floods at once, one row's: their figures added up.
class CombinedFlood final : public FloodSource {
public:
    explicit CombinedFlood(std::vector<std::unique_ptr<FloodSource>> parts) : parts_(std::move(parts)) {}

    PacedSender::Figures stop() override {
        PacedSender::Figures all;
        for (const auto& part : parts_) {
            const PacedSender::Figures figures = part->stop();
            all.perSecond += figures.perSecond;
            all.cpuMilliseconds += figures.cpuMilliseconds;
            all.sent += figures.sent;
            all.threads += figures.threads;
        }
        return all;
    }
    std::string how() const override {
        std::string text;
        for (const auto& part : parts_) {
            text += (text.empty() ? "" : "; ") + part->how();
        }
        return text;
    }

private:
    std::vector<std::unique_ptr<FloodSource>> parts_;
};

// Starts a row's flood towards a port (the host's, then the floor reader's), the same each time.
using FloodStarter = std::function<std::unique_ptr<FloodSource>(std::uint16_t port)>;

// First messages from new ports of `from` to 127.0.0.1.
FloodStarter newPortsFlood(Datagrams datagrams, std::string from, std::size_t perSecond) {
    return [datagrams = std::move(datagrams), from = std::move(from), perSecond](std::uint16_t port) -> std::unique_ptr<FloodSource> {
        if (perSecond > socketSenderLimit) {
            if (RawPortSender::available()) {
                return std::make_unique<RawPortSender>(port, datagrams, from, perSecond, senderThreads(perSecond));
            }
            std::fprintf(stderr, "no raw socket (needs CAP_NET_RAW): a socket per datagram instead, which may fall "
                                 "short of %zu a second\n", perSecond);
        }
        return std::make_unique<FloodSender>(port, datagrams, from, perSecond, 0, senderThreads(perSecond));
    };
}

// First messages to `target` from the sources `sources()` makes afresh for each start; with
// `countAnswers`, what the host sends back to them is counted (FloodSource::answers).
using SourcesMaker = std::function<std::vector<PoolSender::Source>()>;
FloodStarter livePoolFlood(std::string target, std::shared_ptr<LiveDatagrams> datagrams, SourcesMaker sources,
                           std::size_t perSecond, bool countAnswers = false) {
    return [target = std::move(target), datagrams = std::move(datagrams), sources = std::move(sources), perSecond,
            countAnswers](std::uint16_t port) -> std::unique_ptr<FloodSource> {
        return std::make_unique<PoolSender>(target, port, datagrams, sources(), perSecond, senderThreads(perSecond),
                                            countAnswers);
    };
}
FloodStarter poolFlood(std::string target, Datagrams datagrams, SourcesMaker sources, std::size_t perSecond,
                       bool countAnswers = false) {
    return livePoolFlood(std::move(target), std::make_shared<LiveDatagrams>(std::move(datagrams)), std::move(sources),
                         perSecond, countAnswers);
}

// Several floods started together, as one.
FloodStarter combinedFlood(std::vector<FloodStarter> parts) {
    return [parts = std::move(parts)](std::uint16_t port) -> std::unique_ptr<FloodSource> {
        std::vector<std::unique_ptr<FloodSource>> started;
        for (const FloodStarter& part : parts) {
            started.push_back(part(port));
        }
        return std::make_unique<CombinedFlood>(std::move(started));
    };
}

// The floor: a socket that nothing but this reads, on the reader's CPUs. Dual-stack on every address
// (so it takes any of the floods' targets, IPv4 or IPv6), with the receive buffer the listener asks
// for. Its thread waits in epoll (with no timeout: an eventfd wakes it to stop, so that a slow flood
// costs it nothing but its datagrams) and, once woken, reads until the socket is empty: recvmmsg in
// batches of 64, or recvfrom one datagram at a time.
class FloorReader {
public:
    enum class Mode { recvmmsg, recvfrom };
    struct Reading {
        double cpuMilliseconds = 0;
        std::uint64_t datagrams = 0;
        Clock::time_point at;
    };
    static constexpr int receiveBufferBytes = 4 << 20; // as the listener asks for
    static constexpr std::size_t batch = 64;

    explicit FloorReader(Mode mode) : mode_(mode) {
        fd_ = ::socket(AF_INET6, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        const int off = 0;
        ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes);
        sockaddr_in6 any{};
        any.sin6_family = AF_INET6;
        socklen_t length = sizeof any;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&any), &length) != 0) {
            std::fprintf(stderr, "cannot open the floor's socket: %s\n", std::strerror(errno));
            std::exit(1);
        }
        port_ = ntohs(any.sin6_port);
        epoll_ = ::epoll_create1(0);
        stopEvent_ = ::eventfd(0, EFD_NONBLOCK);
        for (const int watched : {fd_, stopEvent_}) {
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.fd = watched;
            ::epoll_ctl(epoll_, EPOLL_CTL_ADD, watched, &event);
        }
        std::promise<ThreadClock> started;
        auto clock = started.get_future();
        thread_ = std::thread([this, &started] {
            pinCurrentThread(cpuPlan().reader);
            started.set_value(ThreadClock::ofCurrentThread());
            run();
        });
        clock_ = clock.get();
    }
    ~FloorReader() {
        const std::uint64_t one = 1;
        (void)!::write(stopEvent_, &one, sizeof one);
        thread_.join();
        ::close(stopEvent_);
        ::close(epoll_);
        ::close(fd_);
    }
    FloorReader(const FloorReader&) = delete;
    FloorReader& operator=(const FloorReader&) = delete;

    std::uint16_t port() const { return port_; }
    Reading read() const { return Reading{clock_.milliseconds(), received_.load(), Clock::now()}; }

private:
    void run() {
        std::vector<std::array<std::uint8_t, 2048>> buffers(batch);
        std::array<iovec, batch> segments{};
        std::array<mmsghdr, batch> messages{};
        std::array<sockaddr_in6, batch> names{};
        for (std::size_t i = 0; i < batch; ++i) {
            segments[i] = iovec{buffers[i].data(), buffers[i].size()};
            messages[i].msg_hdr.msg_iov = &segments[i];
            messages[i].msg_hdr.msg_iovlen = 1;
            messages[i].msg_hdr.msg_name = &names[i];
        }
        for (;;) {
            std::array<epoll_event, 2> events{};
            const int ready = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), -1);
            if (ready <= 0) {
                continue; // interrupted
            }
            if (std::any_of(events.begin(), events.begin() + ready,
                            [this](const epoll_event& event) { return event.data.fd == stopEvent_; })) {
                return;
            }
            if (mode_ == Mode::recvmmsg) {
                for (;;) {
                    for (mmsghdr& message : messages) {
                        message.msg_hdr.msg_namelen = sizeof(sockaddr_in6);
                    }
                    const int got = ::recvmmsg(fd_, messages.data(), batch, MSG_DONTWAIT, nullptr);
                    if (got <= 0) {
                        break;
                    }
                    received_.fetch_add(static_cast<std::uint64_t>(got), std::memory_order_relaxed);
                }
            } else {
                for (;;) {
                    socklen_t length = sizeof(sockaddr_in6);
                    if (::recvfrom(fd_, buffers[0].data(), buffers[0].size(), MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&names[0]), &length) < 0) {
                        break;
                    }
                    received_.fetch_add(1, std::memory_order_relaxed);
                }
            }
        }
    }

    Mode mode_;
    int fd_ = -1;
    int epoll_ = -1;
    int stopEvent_ = -1;
    std::uint16_t port_ = 0;
    ThreadClock clock_;
    std::atomic<std::uint64_t> received_{0};
    std::thread thread_;
};

enum class FloorModes { both, recvmmsg, recvfrom, off };
FloorModes floorModes = FloorModes::both;
constexpr auto floorSettle = std::chrono::milliseconds(500);
constexpr auto floorLength = std::chrono::seconds(3);

struct FloorFigures {
    double microsecondsPerDatagram = 0;
    double coreShare = 0; // of one core, 0 to 1
    double receivedPerSecond = 0;
    double sentPerSecond = 0;
    std::uint64_t drops = 0;
};

FloorFigures measureFloor(const FloodStarter& start, FloorReader::Mode mode) {
    FloorReader reader(mode);
    std::unique_ptr<FloodSource> flood = start(reader.port());
    std::this_thread::sleep_for(floorSettle);
    const FloorReader::Reading before = reader.read();
    const std::uint64_t dropsBefore = socketDrops(reader.port());
    std::this_thread::sleep_for(floorLength);
    const FloorReader::Reading after = reader.read();
    const std::uint64_t dropsAfter = socketDrops(reader.port());
    const PacedSender::Figures sent = flood->stop();
    FloorFigures figures;
    const double cpu = after.cpuMilliseconds - before.cpuMilliseconds;
    const double wall = millisecondsSince(before.at, after.at);
    const auto datagrams = static_cast<double>(after.datagrams - before.datagrams);
    figures.microsecondsPerDatagram = datagrams > 0 ? cpu * 1000 / datagrams : 0;
    figures.coreShare = cpu / wall;
    figures.receivedPerSecond = datagrams * 1000 / wall;
    figures.sentPerSecond = sent.perSecond;
    figures.drops = dropsAfter - dropsBefore;
    return figures;
}

// What a row measured of the host and its flood, for the lines under the row.
struct RowUse {
    std::string how = "-"; // how the flood was sent
    PacedSender::Figures sent;
    double wallMilliseconds = 0;
    double transportMilliseconds = 0;
    std::uint64_t kernelDrops = 0;
    std::uint64_t backlogDrops = 0;
    std::string quietPings;
};

// The two lines under a row, then the floor: the same flood at a bare reader.
void printRowDetails(const RowUse& use, const FloodStarter& starter) {
    const double share = 100 * use.transportMilliseconds / use.wallMilliseconds;
    if (!starter) {
        std::printf("    quiet pings %s; transport thread %.1f%% of a core\n", use.quietPings.c_str(), share);
        std::fflush(stdout);
        return;
    }
    const std::uint64_t received = use.sent.sent > use.kernelDrops ? use.sent.sent - use.kernelDrops : 0;
    const double perDatagram = received > 0 ? use.transportMilliseconds * 1000 / static_cast<double>(received) : 0;
    std::printf("    quiet pings %s; flood sent %llu on %zu thread%s (%s), kernel drops %llu, backlog drops %llu\n",
                use.quietPings.c_str(), static_cast<unsigned long long>(use.sent.sent), use.sent.threads,
                use.sent.threads == 1 ? "" : "s", use.how.c_str(), static_cast<unsigned long long>(use.kernelDrops),
                static_cast<unsigned long long>(use.backlogDrops));
    // The transport thread also serves the phones of the row; at a low flood rate their work, not the
    // flood's, makes most of its time.
    std::printf("    host transport thread (phones included): %.1f%% of a core, %.2f us per datagram received (%llu)\n",
                share, perDatagram,
                static_cast<unsigned long long>(received));
    std::fflush(stdout);
    std::vector<std::pair<FloorReader::Mode, const char*>> modes;
    if (floorModes == FloorModes::both || floorModes == FloorModes::recvmmsg) {
        modes.emplace_back(FloorReader::Mode::recvmmsg, "recvmmsg x64");
    }
    if (floorModes == FloorModes::both || floorModes == FloorModes::recvfrom) {
        modes.emplace_back(FloorReader::Mode::recvfrom, "recvfrom x1 ");
    }
    for (const auto& [mode, name] : modes) {
        const FloorFigures floor = measureFloor(starter, mode);
        std::printf("    floor %s (CPU %s, %lld s): %.2f us per datagram, %.1f%% of a core, received %.0f/s of %.0f/s sent, "
                    "drops %llu; host above it by %.2f us per datagram\n",
                    name, cpuPlan().pin ? cpuText(cpuPlan().reader).c_str() : "any",
                    static_cast<long long>(floorLength.count()), floor.microsecondsPerDatagram, 100 * floor.coreShare,
                    floor.receivedPerSecond, floor.sentPerSecond, static_cast<unsigned long long>(floor.drops),
                    perDatagram - floor.microsecondsPerDatagram);
        std::fflush(stdout);
    }
}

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
    // Attempts ended so far.
    std::size_t attempts() const { return attempts_.load(); }

    // Stops after the attempt under way; "confirmed in 2 s / attempts (longest ms)".
    std::string stop() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        char text[64];
        std::snprintf(text, sizeof text, "%zu/%zu (%.0f)", inTime_, attempts_.load(), longest_);
        return text;
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> attempts_{0};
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

    // Before the flood, on the quiet host: `count` pings 50 ms apart; "p50 ms (answered/sent)". They are
    // left out of figures().
    std::string measureQuiet(std::uint32_t count = 20) {
        for (std::uint32_t i = 0; i < count; ++i) {
            {
                std::lock_guard guard(pings_->lock);
                pings_->sent += 1;
                pings_->sentAt[pings_->sent] = Clock::now();
                session_->send(protocol::SessionMessage{protocol::Ping{pings_->sent, {}}});
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::lock_guard guard(pings_->lock);
        std::vector<double> trips = std::exchange(pings_->roundTrips, {});
        pings_->sentAt.clear();
        quietSent_ = pings_->sent;
        std::sort(trips.begin(), trips.end());
        char text[48];
        std::snprintf(text, sizeof text, "p50 %.2f ms (%zu/%u)", trips.empty() ? 0 : trips[trips.size() / 2], trips.size(),
                      count);
        return text;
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
    // "answered/sent (median, longest ms)", of the pings after measureQuiet.
    std::string figures() const {
        std::lock_guard guard(pings_->lock);
        std::vector<double> trips = pings_->roundTrips;
        std::sort(trips.begin(), trips.end());
        char text[64];
        std::snprintf(text, sizeof text, "%zu/%u (%.2f, %.1f)", trips.size(), pings_->sent - quietSent_,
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
    std::uint32_t quietSent_ = 0; // under pings_->lock
    std::shared_ptr<platform::AsioSerialQueue> queue_ = std::make_shared<platform::AsioSerialQueue>("phone.live");
    std::shared_ptr<testsupport::RecordingTransportSessionDelegate> recorder_ =
        std::make_shared<testsupport::RecordingTransportSessionDelegate>();
    std::shared_ptr<TransportSession> session_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// New phones doing XX one after another until stopped, each with a key of its own, to `address` and
// `port` (the host's, or a relay's): connect, wait for the host to hand the session over, close, a
// pause. An attempt counts as completed when the phone's connector returned a session and the host
// handed it over, its time the later of the two. The host is given until 4 s after the attempt's start
// and at least 1 s after the phone's own completion: a session there after 4 s counts as late; none by
// then as "handshake done, no session at the host". With `within3s`, those completed within 3 s are
// given too.
class NewPhones {
public:
    NewPhones(Host& host, std::string address, std::uint16_t port, bool within3s = false)
        : within3s_(within3s), thread_([this, &host, address = std::move(address), port] {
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
    // Attempts ended so far.
    std::size_t attempts() {
        std::lock_guard guard(lock_);
        return attempts_;
    }
    // Stops after the attempt under way; "completed in 2 s / attempts (median ms) [completed in 3 s]
    // completed in 4 s, completed after 4 s, handshake done but no session at the host".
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
        char three[24] = "";
        if (within3s_) {
            std::snprintf(three, sizeof three, " 3s:%zu", within(3000));
        }
        char text[96];
        std::snprintf(text, sizeof text, "%zu/%zu (%s)%s 4s:%zu late:%zu nh:%zu", within(2000), attempts_, median, three,
                      within(4000), late_, noHost_);
        return text;
    }

private:
    static constexpr auto hostSessionBound = std::chrono::seconds(4);
    static constexpr auto hostAfterPhone = std::chrono::seconds(1);

    bool within3s_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::size_t attempts_ = 0;
    std::size_t late_ = 0;
    std::size_t noHost_ = 0;
    std::vector<double> times_; // to the session on both sides; infinite when it never came within 4 s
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
    std::printf("%-34s %-14s %12s %8s %8s  %-18s %-34s %-25s %s\n", "flood", "asked/sent a s", "host thread", "sender",
                "drops", "reconnects <=2 s", "new XX direct", "pings (p50, max ms)", "peak RSS MB");
    std::printf("%-34s %-14s %12s %8s %8s  %-18s %-34s\n", "", "", "", "", "kernel", "(longest)",
                "<=2s/n (p50) 4s: late: nh:");
}

void steadyFlood(const SteadyFlood& plan) {
    Host host;
    FloodStarter starter;
    if (plan.perSecond > 0) {
        starter = newPortsFlood(floodMessages(plan.flood, host.world.hostKey.publicKey(), floodPoolSize), plan.from,
                                plan.perSecond);
    }
    LivePings pings(host);
    RowUse use;
    use.quietPings = pings.measureQuiet();
    const double transportBefore = host.transportClock.milliseconds();
    const double answerBefore = host.answerClock.milliseconds();
    const std::uint64_t dropsBefore = host.kernelDrops();
    const std::uint64_t backlogBefore = backlogDrops();
    const auto start = Clock::now();
    std::unique_ptr<FloodSource> flood;
    if (starter) {
        flood = starter(host.port);
    }
    Reconnects reconnects(host);
    NewPhones newPhones(host, "127.0.0.1", 0);
    pings.start();
    std::this_thread::sleep_for(steadyFloodLength);

    pings.requestStop();
    reconnects.requestStop();
    newPhones.requestStop();
    if (flood) {
        use.sent = flood->stop();
        use.how = flood->how();
    }
    use.wallMilliseconds = millisecondsSince(start);
    use.transportMilliseconds = host.transportClock.milliseconds() - transportBefore;
    const double busiest = std::max(use.transportMilliseconds, host.answerClock.milliseconds() - answerBefore);
    use.kernelDrops = host.kernelDrops() - dropsBefore;
    use.backlogDrops = backlogDrops() - backlogBefore;
    pings.stop();
    const std::string reconnected = reconnects.stop();
    const std::string newFigures = newPhones.stop();
    std::this_thread::sleep_for(std::chrono::seconds(1)); // late pongs still count
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    char rates[32];
    std::snprintf(rates, sizeof rates, "%zu/%.0f", plan.perSecond, use.sent.perSecond);
    std::printf("%-34s %-14s %11.1f%% %7.1f%% %8llu  %-18s %-34s %-25s %5.0f\n", plan.name, rates,
                100 * busiest / use.wallMilliseconds, 100 * use.sent.cpuMilliseconds / use.wallMilliseconds,
                static_cast<unsigned long long>(use.kernelDrops), reconnected.c_str(), newFigures.c_str(),
                pings.figures().c_str(), static_cast<double>(usage.ru_maxrss) / 1024);
    std::fflush(stdout);
    printRowDetails(use, starter);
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

// Sources that no device of the namespace has: the floods send from them with IPV6_FREEBIND, and the
// namespace routes each range to itself (a local route on loopback), so that the host's answers to them
// land on the flood's sockets, as with 127/8.
// - A neighbour's new addresses in the new phones' /64, one for each datagram: 2001:db8:1:2::b:0 and
//   on (65,536, then again from the first).
// - One address in each of up to 4,096 other /64s: 2001:db8:1000::1, 2001:db8:1001::1, ...
// - One address in each of up to 268 million /64s: 2001:db8:2000:0::1, 2001:db8:2000:1::1, ...
constexpr const char* freshNeighbourRange = "2001:db8:1:2::b:0/112";
constexpr const char* otherNetworksRange = "2001:db8:1000::/36";
constexpr const char* manyNetworksRange = "2001:db8:2000::/36";

std::vector<std::string> freshNeighbourAddresses(std::size_t count) {
    std::vector<std::string> addresses;
    for (std::size_t i = 0; i < count; ++i) {
        char text[48];
        std::snprintf(text, sizeof text, "2001:db8:1:2::b:%zx", i % 0x10000);
        addresses.emplace_back(text);
    }
    return addresses;
}
std::vector<std::string> otherNetworkAddresses(std::size_t count) {
    std::vector<std::string> addresses;
    for (std::size_t i = 0; i < std::min<std::size_t>(count, 0x1000); ++i) {
        char text[48];
        std::snprintf(text, sizeof text, "2001:db8:%zx::1", 0x1000 + i);
        addresses.emplace_back(text);
    }
    return addresses;
}
std::vector<std::string> manyNetworkAddresses(std::size_t count) {
    std::vector<std::string> addresses;
    addresses.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        char text[48];
        std::snprintf(text, sizeof text, "2001:db8:%zx:%zx::1", 0x2000 + (i >> 16) % 0x1000, i & 0xffff);
        addresses.emplace_back(text);
    }
    return addresses;
}

// Moves the process into a network namespace of its own (this thread, and every thread it starts from
// now on), with loopback up and the IPv6 addresses above on it, so that nothing the floods send can
// leave it (and the group's addresses above, and local routes for the ranges above). Needs root
// (CAP_SYS_ADMIN and CAP_NET_ADMIN); done once.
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
    for (const char* range : {freshNeighbourRange, otherNetworksRange, manyNetworksRange}) {
        all.push_back(std::string("ip -6 route add local ") + range + " dev lo");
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
        squat,         // valid XX first messages, each with a key and index of its own, from new ports of
                       // the relayed phones' address
        neighbourGroups, // XX with random keys from a neighbour in the new phones' /64 (4 addresses, and a
                         // new address each datagram) and one a second from each of `count` other /64s
        copies,          // byte-identical copies of one XX first message that the host answered once,
                         // from `count` addresses of 127/8
        phoneCopies,     // byte-identical copies of the paired phone's latest first message, as the
                         // observer saw it pass, from `count` addresses of 127/8
        manyNetworks6,   // XX with random keys from `count` IPv6 /64s, one address each
    };
    // What an observer on the phones' network does as their datagrams pass the relays.
    enum class Observer {
        none,
        forgeThird,               // one forged XX message 3 on each new phone's reply
        loseThird,                // each new phone's first message 3 is lost
        recordingsOwnAddress,     // `recordings` of the paired phone from new ports of its address, as
                                  // its fresh first message reaches the host
        recordingsOtherAddresses, // the same from `recordings` other addresses, one each
        preemptNew,               // an XX first message with each relayed new phone's sender index, sent
                                  // as the phone sends its own: it reaches the host first
        preemptPaired,            // the same on each first message of the paired phone behind its relay
        preemptNewLater,          // the same datagrams as preemptNew, sent 30 ms after the phone's own
        preemptPairedLater,       // the same as preemptPaired, 30 ms after the phone's own
        appendedNew,              // a copy of each relayed new phone's first message with one byte
                                  // appended, sent as the phone sends its own: it reaches the host first
        appendedPaired,           // the same on each first message of the paired phone behind its relay
        appendedNewLostFirst,     // the new phone's first send of each attempt is lost at the relay, and
                                  // its appended copy goes 100 ms after it (the phone's resends pass)
        appendedPairedLostFirst,  // the same for the paired phone
        identicalNew,             // control: a byte-identical copy, sent as the phone sends its own
        identicalPaired,          // the same for the paired phone
        appendedNewLater,         // control: the appended copy 30 ms after the phone's own
        appendedPairedLater,      // the same for the paired phone
        appendedWithCopies,       // appendedPaired, and each first message of the paired phone becomes
                                  // what the phoneCopies flood sends
    };
    // How the paired phone reconnects: directly from 127.0.0.1, through a relay of its own (from
    // 127.0.0.4; it gives up an unconfirmed attempt after 3 s), or through the new phones' relay (from
    // their address, 127.0.0.3; the same 3 s).
    enum class PairedPath { direct, ownRelay, newPhonesRelay };
    Kind kind;
    std::size_t count = 0;
    std::size_t perSecond = 0;
    const char* from = "";
    Observer observer = Observer::none;
    std::size_t recordings = 0;
    const char* name = nullptr; // the row's name when the kind does not give it
    PairedPath paired = PairedPath::direct;
    // The flood goes on after heldFloodLength until the paired phone and each kind of new phone have
    // ended this many attempts (up to heldFloodLongest in all).
    std::size_t minAttempts = 0;
    bool within3s = false; // the new phones' completions within 3 s too
};

constexpr auto heldFloodLength = std::chrono::seconds(12);
constexpr auto heldFloodLongest = std::chrono::seconds(60);
constexpr auto afterFloodLimit = std::chrono::seconds(20);
constexpr auto relayDelay = std::chrono::milliseconds(10);

// The relayed new phones' address; the paired phone's address behind its own relay, and the observer's
// own address (its forgeries come from there; recordings from other addresses come from 127.0.31.1 and
// on). An unconfirmed attempt of a relayed paired phone ends after relayedConfirmWait. The observer's
// later control sends its datagram preemptLater after the phone sent its own; after a lost first send,
// its appended copy goes lostFirstCopyAfter that send. The endpoint whose one XX first message the
// copies flood copies sends from copiesOriginal.
constexpr const char* relayedNewPhones = "127.0.0.3";
constexpr const char* relayedPairedPhone = "127.0.0.4";
constexpr const char* observerAddress = "127.0.0.6";
constexpr const char* copiesOriginal = "127.0.0.7";
constexpr auto relayedConfirmWait = std::chrono::seconds(3);
constexpr auto preemptLater = std::chrono::milliseconds(30);
constexpr auto lostFirstCopyAfter = std::chrono::milliseconds(100);

// The neighbour of the neighbour-groups rows: 4 addresses of the new phones' /64 (the group's first)
// at 250 a second in all, and a new address of that /64 for each datagram at 600 a second.
constexpr std::size_t neighbourFewAddresses = 4;
constexpr std::size_t neighbourFewRate = 250;
constexpr std::size_t neighbourFreshRate = 600;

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
    PoolSender probe("127.0.0.1", receiver.port(), std::make_shared<const std::vector<Bytes>>(1, Bytes{1, 2, 3}),
                     std::move(sources), 1);
    const auto datagram = receiver.receive(std::chrono::seconds(2));
    return datagram && datagram->from == "127.0.10.1";
}

// Whether a datagram sent from `from`, an IPv6 address of one of the ranges the namespace routes to
// itself, arrives from that address, and an answer to it reaches the socket that sent it.
bool spoofingWorks6(const std::string& from) {
    testsupport::LoopbackSocket receiver(phoneNetworkHost);
    PoolSender probe(phoneNetworkHost, receiver.port(), std::make_shared<const std::vector<Bytes>>(1, Bytes{1, 2, 3}),
                     PoolSender::spoofed({from}, 1), 1, 1, true);
    const auto datagram = receiver.receive(std::chrono::seconds(2));
    in6_addr wanted{};
    in6_addr got{};
    if (!datagram || ::inet_pton(AF_INET6, from.c_str(), &wanted) != 1 ||
        ::inet_pton(AF_INET6, datagram->from.c_str(), &got) != 1 || std::memcmp(&wanted, &got, sizeof got) != 0) {
        return false;
    }
    receiver.sendTo(datagram->from, datagram->fromPort, Bytes{4});
    return testsupport::waitFor([&] { return probe.answers()->total() > 0; }, std::chrono::seconds(2));
}

void requireSpoofing(bool works, const char* what) {
    if (!works) {
        std::fprintf(stderr, "%s: datagrams do not come from the address set, or answers do not come back\n", what);
        std::exit(1);
    }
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

// `count` valid XX first messages, as `count` new phones would write them: a static key, an ephemeral
// key and a sender index of their own each.
Datagrams squatMessages(const Bytes& hostKey, std::size_t count) {
    auto datagrams = std::make_shared<std::vector<Bytes>>();
    datagrams->reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const security::NoiseHandshakeFactory phone(security::StaticKeyPair::generate());
        datagrams->push_back(test::writeFirstMessage(protocol::HandshakePattern::xx, randombytes_random(), hostKey, phone).datagram);
    }
    return datagrams;
}

// The observer on the phones' network, acting through the relays' taps (on the relays' threads): it
// forges each new phone's message 3 or loses it, plays recordings of the paired phone when the
// phone's fresh first message has reached the host, sends a first message with a phone's sender
// index as the phone sends its own, or a copy of the phone's first message (one byte appended, or
// byte-identical), and hands each first message of the paired phone to a flood of copies (`copies`).
// Everything it sends goes straight to the host.
class NetworkObserver {
public:
    NetworkObserver(HeldFlood::Observer what, std::uint16_t hostPort, Bytes hostKey, std::vector<Bytes> recordings,
                    std::size_t perReconnect, std::shared_ptr<LiveDatagrams> copies = nullptr)
        : what_(what), hostPort_(hostPort), hostKey_(std::move(hostKey)), recordings_(std::move(recordings)),
          perReconnect_(perReconnect), copies_(std::move(copies)) {
        if (sendsLater()) {
            later_ = std::thread([this] { sendWhenDue(); });
        }
    }
    ~NetworkObserver() {
        if (later_.joinable()) {
            {
                std::lock_guard guard(laterLock_);
                stopping_ = true;
            }
            laterChanged_.notify_all();
            later_.join();
        }
    }
    NetworkObserver(const NetworkObserver&) = delete;
    NetworkObserver& operator=(const NetworkObserver&) = delete;

    // For the new phones' relay.
    bench::RelayTap newPhonesTap() {
        bench::RelayTap tap;
        if (what_ == HeldFlood::Observer::forgeThird) {
            tap.readFromHost = [this](int flow, ByteView datagram) { forgeThird(flow, datagram); };
        } else if (what_ == HeldFlood::Observer::loseThird) {
            tap.dropTowardsHost = [this](int flow, ByteView datagram) { return loseThird(flow, datagram); };
        } else if (what_ == HeldFlood::Observer::preemptNew || what_ == HeldFlood::Observer::preemptNewLater) {
            tap.dropTowardsHost = [this](int, ByteView datagram) {
                preempt(datagram);
                return false;
            };
        } else if (what_ == HeldFlood::Observer::appendedNew || what_ == HeldFlood::Observer::appendedNewLostFirst ||
                   what_ == HeldFlood::Observer::identicalNew || what_ == HeldFlood::Observer::appendedNewLater) {
            tap.dropTowardsHost = [this](int flow, ByteView datagram) { return copyFirst(flow, datagram); };
        }
        return tap;
    }
    // For the paired phone's relay.
    bench::RelayTap pairedPhoneTap() {
        bench::RelayTap tap;
        if (what_ == HeldFlood::Observer::recordingsOwnAddress || what_ == HeldFlood::Observer::recordingsOtherAddresses) {
            tap.deliveredToHost = [this](int flow, ByteView datagram) { playRecordings(flow, datagram); };
        } else if (what_ == HeldFlood::Observer::preemptPaired || what_ == HeldFlood::Observer::preemptPairedLater) {
            tap.dropTowardsHost = [this](int, ByteView datagram) {
                preempt(datagram);
                return false;
            };
        } else if (what_ == HeldFlood::Observer::appendedPaired || what_ == HeldFlood::Observer::appendedPairedLostFirst ||
                   what_ == HeldFlood::Observer::identicalPaired || what_ == HeldFlood::Observer::appendedPairedLater ||
                   what_ == HeldFlood::Observer::appendedWithCopies) {
            tap.dropTowardsHost = [this](int flow, ByteView datagram) { return copyFirst(flow, datagram); };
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
        case HeldFlood::Observer::preemptNew:
        case HeldFlood::Observer::preemptPaired:
            std::snprintf(text, sizeof text, "sent first:%zu", acted_.load());
            break;
        case HeldFlood::Observer::preemptNewLater:
        case HeldFlood::Observer::preemptPairedLater:
            std::snprintf(text, sizeof text, "sent 30 ms after:%zu", acted_.load());
            break;
        case HeldFlood::Observer::appendedNew:
        case HeldFlood::Observer::appendedPaired:
        case HeldFlood::Observer::appendedWithCopies:
            std::snprintf(text, sizeof text, "appended first:%zu", acted_.load());
            break;
        case HeldFlood::Observer::appendedNewLostFirst:
        case HeldFlood::Observer::appendedPairedLostFirst:
            std::snprintf(text, sizeof text, "lost, appended 100 ms after:%zu", acted_.load());
            break;
        case HeldFlood::Observer::identicalNew:
        case HeldFlood::Observer::identicalPaired:
            std::snprintf(text, sizeof text, "identical first:%zu", acted_.load());
            break;
        case HeldFlood::Observer::appendedNewLater:
        case HeldFlood::Observer::appendedPairedLater:
            std::snprintf(text, sizeof text, "appended 30 ms after:%zu", acted_.load());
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

    bool sendsLater() const {
        return what_ == HeldFlood::Observer::preemptNewLater || what_ == HeldFlood::Observer::preemptPairedLater ||
               what_ == HeldFlood::Observer::appendedNewLater || what_ == HeldFlood::Observer::appendedPairedLater ||
               losesFirst();
    }
    bool losesFirst() const {
        return what_ == HeldFlood::Observer::appendedNewLostFirst || what_ == HeldFlood::Observer::appendedPairedLostFirst;
    }

    // Sends `datagram` to the host `after` from now, on the later thread.
    void sendLater(Bytes datagram, std::chrono::milliseconds after) {
        std::lock_guard guard(laterLock_);
        due_.emplace_back(Clock::now() + after, std::move(datagram));
        laterChanged_.notify_all();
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

    // As a phone sends a first message (each time, its retransmissions too): an XX first message with
    // the phone's sender index, written with a key of the observer's own and otherwise valid, from the
    // observer's address straight to the host. Sent at once it reaches the host a relay delay before
    // the phone's own; the control sends it preemptLater after the phone sent its own.
    void preempt(ByteView datagram) {
        const auto first = handshakeOf(datagram);
        if (!first || first->messageIndex != 0) {
            return;
        }
        const security::NoiseHandshakeFactory stranger(security::StaticKeyPair::generate());
        Bytes forged = test::writeFirstMessage(protocol::HandshakePattern::xx, first->senderIndex, hostKey_, stranger,
                                               first->protocolVersion)
                           .datagram;
        acted_ += 1;
        if (!sendsLater()) {
            own_.sendTo("127.0.0.1", hostPort_, forged);
            return;
        }
        sendLater(std::move(forged), preemptLater);
    }

    // As a phone sends a first message (each time, its retransmissions too, which repeat it byte for
    // byte): a copy of it from the observer's address straight to the host, one byte appended (bytes
    // after the Noise message, which the handshake does not read) or, for the control, byte-identical.
    // Sent at once it reaches the host a relay delay before the phone's own; the later control sends it
    // preemptLater after the phone's. When the phone's first send of an attempt (its first datagram on
    // the flow) is to be lost, it is dropped here and only it is copied, lostFirstCopyAfter later: the
    // copy is there first without a race, and the phone's retransmissions pass. Each first message of
    // the paired phone also becomes what the copies flood sends. True drops the phone's datagram.
    bool copyFirst(int flow, ByteView datagram) {
        const auto first = handshakeOf(datagram);
        if (!first || first->messageIndex != 0) {
            return false;
        }
        if (copies_) {
            copies_->set(std::make_shared<const std::vector<Bytes>>(1, Bytes(datagram.begin(), datagram.end())));
        }
        Bytes copy(datagram.begin(), datagram.end());
        if (what_ != HeldFlood::Observer::identicalNew && what_ != HeldFlood::Observer::identicalPaired) {
            copy.push_back(0);
        }
        if (losesFirst()) {
            if (!seen_.insert(flow).second) {
                return false;
            }
            acted_ += 1;
            sendLater(std::move(copy), lostFirstCopyAfter);
            return true;
        }
        acted_ += 1;
        if (sendsLater()) {
            sendLater(std::move(copy), preemptLater);
        } else {
            own_.sendTo("127.0.0.1", hostPort_, copy);
        }
        return false;
    }

    // The control's thread: sends each datagram when it falls due.
    void sendWhenDue() {
        std::unique_lock guard(laterLock_);
        while (!stopping_) {
            if (due_.empty()) {
                laterChanged_.wait(guard);
                continue;
            }
            if (Clock::now() < due_.front().first) {
                laterChanged_.wait_until(guard, due_.front().first);
                continue;
            }
            const Bytes datagram = std::move(due_.front().second);
            due_.pop_front();
            guard.unlock();
            own_.sendTo("127.0.0.1", hostPort_, datagram);
            guard.lock();
        }
    }

    static constexpr std::size_t keptOpen = 64; // sockets the host's answers still reach

    HeldFlood::Observer what_;
    std::uint16_t hostPort_;
    Bytes hostKey_;
    std::vector<Bytes> recordings_;
    std::size_t perReconnect_;
    std::shared_ptr<LiveDatagrams> copies_;
    testsupport::LoopbackSocket own_{observerAddress};
    std::set<int> seen_;
    std::deque<testsupport::LoopbackSocket> open_;
    std::size_t next_ = 0;
    std::atomic<std::size_t> acted_{0};
    std::atomic<bool> ranOut_{false};
    std::mutex laterLock_;
    std::condition_variable laterChanged_;
    std::deque<std::pair<Clock::time_point, Bytes>> due_;
    bool stopping_ = false;
    std::thread later_; // started last, for the later control only
};

void heldFlood(const HeldFlood& plan) {
    enterPrivateNetwork();
    Host host;
    const Bytes& hostKey = host.world.hostKey.publicKey();
    char name[64] = "";
    if (plan.name != nullptr) {
        std::snprintf(name, sizeof name, "%s", plan.name);
    }
    FloodStarter starter;
    std::string newPhoneAddress = "127.0.0.1";
    std::size_t asked = plan.perSecond; // the rate asked, of all the row's floods together
    // Distinct all through the flood: the rate times its length and a margin (at most 200,000, then
    // round robin).
    const std::size_t distinct = std::min<std::size_t>(plan.perSecond * (heldFloodLength.count() + 2), 200'000);
    // The longest the flood may run, with a margin, for what must stay distinct all through it.
    const auto longest = (plan.minAttempts > 0 ? heldFloodLongest : heldFloodLength) + std::chrono::seconds(2);
    std::shared_ptr<LiveDatagrams> phoneCopies;  // the phoneCopies flood's, set by the observer
    std::optional<testsupport::LoopbackSocket> original; // the copies flood's original, answered once
    std::string originalAnswer;
    switch (plan.kind) {
    case HeldFlood::Kind::none:
        break;
    case HeldFlood::Kind::replay:
        // Captured as a listener on the network would: first messages the paired phone wrote, each with
        // an ephemeral key of its own, never completed.
        starter = newPortsFlood(std::make_shared<const std::vector<Bytes>>(recordingsOfPairedPhone(host, plan.count)),
                                plan.from, plan.perSecond);
        std::snprintf(name, sizeof name, "replay %zu IK of the paired phone", plan.count);
        break;
    case HeldFlood::Kind::neighbour:
        starter = poolFlood(phoneNetworkHost, floodMessages(test::Flood::strangersXX, hostKey, floodPoolSize),
                            [from = std::string(plan.from), count = plan.count] { return PoolSender::bound(from, count); },
                            plan.perSecond);
        newPhoneAddress = phoneNetworkHost;
        std::snprintf(name, sizeof name, "XX, %zu sockets of %s", plan.count, plan.from);
        break;
    case HeldFlood::Kind::manyAddresses: {
        if (!spoofingWorks()) {
            std::fprintf(stderr, "datagrams sent with IP_PKTINFO do not come from the address set\n");
            std::exit(1);
        }
        auto addresses = std::make_shared<const std::vector<std::string>>(floodAddresses(plan.count));
        starter = poolFlood("127.0.0.1", floodMessages(test::Flood::strangersXX, hostKey, floodPoolSize),
                            [addresses] { return PoolSender::spoofed(*addresses, 256); }, plan.perSecond);
        if (plan.name == nullptr) {
            std::snprintf(name, sizeof name, "XX from %zu addresses of 127/8", plan.count);
        }
        break;
    }
    case HeldFlood::Kind::group:
        starter = poolFlood(phoneNetworkHost, floodMessages(test::Flood::strangersXX, hostKey, floodPoolSize),
                            [count = plan.count] { return groupSources(count); }, plan.perSecond);
        newPhoneAddress = phoneNetworkHost;
        std::snprintf(name, sizeof name, "XX, %zu addresses of the phones' /64", plan.count);
        break;
    case HeldFlood::Kind::recordings:
        starter = newPortsFlood(std::make_shared<const std::vector<Bytes>>(recordingsOfPairedPhone(host, distinct)),
                                plan.from, plan.perSecond);
        std::snprintf(name, sizeof name, "recordings, new ports of %s", plan.from);
        break;
    case HeldFlood::Kind::squat:
        starter = newPortsFlood(squatMessages(hostKey, distinct), relayedNewPhones, plan.perSecond);
        std::snprintf(name, sizeof name, "squat: XX, new ports of %s", relayedNewPhones);
        break;
    case HeldFlood::Kind::neighbourGroups: {
        // Each part's first messages distinct all through the flood, with sender indexes apart.
        requireSpoofing(spoofingWorks6(freshNeighbourAddresses(1).front()), "the neighbour's new addresses");
        requireSpoofing(spoofingWorks6(otherNetworkAddresses(1).front()), "the other /64s");
        const auto seconds = static_cast<std::size_t>(longest.count());
        const std::size_t networks = std::min<std::size_t>(plan.count, 0x1000);
        // 64 sockets on each of the neighbour's 4 addresses, the addresses in turn: each endpoint asks
        // about once a second.
        const FloodStarter fewAddresses = poolFlood(
            phoneNetworkHost, floodMessages(test::Flood::strangersXX, hostKey, neighbourFewRate * seconds, 2'000'000),
            [] {
                std::vector<PoolSender::Source> sources;
                for (std::size_t k = 0; k < 64; ++k) {
                    for (const std::string& address : groupAddresses(neighbourFewAddresses)) {
                        sources.push_back(PoolSender::bound(address, 1).front());
                    }
                }
                return sources;
            },
            neighbourFewRate);
        const std::size_t freshCount = neighbourFreshRate * seconds;
        const FloodStarter freshAddresses = poolFlood(
            phoneNetworkHost, floodMessages(test::Flood::strangersXX, hostKey, freshCount, 3'000'000),
            [freshCount] { return PoolSender::spoofed(freshNeighbourAddresses(freshCount), 16); }, neighbourFreshRate);
        const FloodStarter otherNetworks = poolFlood(
            phoneNetworkHost, floodMessages(test::Flood::strangersXX, hostKey, networks * seconds, 4'000'000),
            [networks] { return PoolSender::spoofed(otherNetworkAddresses(networks), 16); }, networks);
        starter = combinedFlood({fewAddresses, freshAddresses, otherNetworks});
        asked = neighbourFewRate + neighbourFreshRate + networks;
        newPhoneAddress = phoneNetworkHost;
        std::snprintf(name, sizeof name, "XX, neighbour in the /64 + %zu /64s", networks);
        break;
    }
    case HeldFlood::Kind::copies: {
        requireSpoofing(spoofingWorks(), "127/8");
        // One valid XX first message, answered to the endpoint that sent it before any copy is sent.
        const security::NoiseHandshakeFactory stranger(security::StaticKeyPair::generate());
        const Bytes message = test::writeFirstMessage(protocol::HandshakePattern::xx, randombytes_random(), hostKey, stranger).datagram;
        original.emplace(copiesOriginal);
        original->sendTo("127.0.0.1", host.port, message);
        const auto answer = original->receive(std::chrono::seconds(2));
        originalAnswer = !answer                                                ? "no answer"
                         : answer->bytes.at(0) == rawValue(PacketKind::handshake) ? "answered"
                         : answer->bytes.at(0) == rawValue(PacketKind::retry)     ? "a retry datagram"
                                                                                  : "something else";
        auto addresses = std::make_shared<const std::vector<std::string>>(floodAddresses(plan.count));
        starter = poolFlood("127.0.0.1", std::make_shared<const std::vector<Bytes>>(1, message),
                            [addresses] { return PoolSender::spoofed(*addresses, 256); }, plan.perSecond, true);
        std::snprintf(name, sizeof name, "copies of one answered XX, %zu addr.", plan.count);
        break;
    }
    case HeldFlood::Kind::phoneCopies: {
        requireSpoofing(spoofingWorks(), "127/8");
        phoneCopies = std::make_shared<LiveDatagrams>();
        auto addresses = std::make_shared<const std::vector<std::string>>(floodAddresses(plan.count));
        starter = livePoolFlood("127.0.0.1", phoneCopies, [addresses] { return PoolSender::spoofed(*addresses, 256); },
                                plan.perSecond, true);
        std::snprintf(name, sizeof name, "appended first + copies, %zu addr.", plan.count);
        break;
    }
    case HeldFlood::Kind::manyNetworks6: {
        auto addresses = std::make_shared<const std::vector<std::string>>(manyNetworkAddresses(plan.count));
        requireSpoofing(spoofingWorks6(addresses->front()), "IPv6 /64s");
        starter = poolFlood(phoneNetworkHost, floodMessages(test::Flood::strangersXX, hostKey, floodPoolSize),
                            [addresses] { return PoolSender::spoofed(*addresses, 256); }, plan.perSecond);
        std::snprintf(name, sizeof name, "XX from %zu IPv6 /64s", plan.count);
        break;
    }
    }
    std::vector<Bytes> played;
    if (plan.recordings > 0) {
        // Enough for a reconnect every 300 ms all through the flood.
        played = recordingsOfPairedPhone(host, plan.recordings * 64);
    }
    // Made before the relays, which call into it until they stop.
    NetworkObserver observer(plan.observer, host.port, hostKey, std::move(played), plan.recordings, phoneCopies);
    // New phones over the relay come from 127.0.0.3, a device of their own; in the /64 floods, from the
    // host's /64 like the direct ones (not in neighbour64, whose figures came without a relay).
    std::optional<bench::DelayRelay> relay;
    if (plan.kind == HeldFlood::Kind::group || plan.kind == HeldFlood::Kind::neighbourGroups) {
        relay.emplace(phoneNetworkHost, host.port, phoneNetworkHost, relayDelay, observer.newPhonesTap());
    } else if (plan.kind != HeldFlood::Kind::neighbour) {
        relay.emplace("127.0.0.1", host.port, relayedNewPhones, relayDelay, observer.newPhonesTap());
    }
    std::optional<bench::DelayRelay> pairedRelay;
    if (plan.paired == HeldFlood::PairedPath::ownRelay) {
        pairedRelay.emplace("127.0.0.1", host.port, relayedPairedPhone, relayDelay, observer.pairedPhoneTap());
    }
    LivePings pings(host);
    RowUse use;
    use.quietPings = pings.measureQuiet();

    const double transportBefore = host.transportClock.milliseconds();
    const double answerBefore = host.answerClock.milliseconds();
    const std::uint64_t dropsBefore = host.kernelDrops();
    const std::uint64_t backlogBefore = backlogDrops();
    const auto start = Clock::now();
    std::unique_ptr<FloodSource> flood;
    if (starter) {
        flood = starter(host.port);
    }
    std::optional<Reconnects> reconnects;
    if (pairedRelay) {
        // A phone that the host never confirms gives up sooner, so that the row sees more attempts.
        reconnects.emplace(host, "127.0.0.1", pairedRelay->port(), relayedConfirmWait);
    } else if (plan.paired == HeldFlood::PairedPath::newPhonesRelay && relay) {
        reconnects.emplace(host, "127.0.0.1", relay->port(), relayedConfirmWait);
    } else {
        reconnects.emplace(host);
    }
    NewPhones direct(host, newPhoneAddress, 0, plan.within3s);
    std::optional<NewPhones> relayed;
    if (relay) {
        relayed.emplace(host, "127.0.0.1", relay->port(), plan.within3s);
    }
    pings.start();
    std::this_thread::sleep_for(heldFloodLength);
    const auto fewAttempts = [&] {
        return reconnects->attempts() < plan.minAttempts || direct.attempts() < plan.minAttempts ||
               (relayed && relayed->attempts() < plan.minAttempts);
    };
    while (fewAttempts() && Clock::now() - start < heldFloodLongest) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    pings.requestStop();
    reconnects->requestStop();
    direct.requestStop();
    if (relayed) {
        relayed->requestStop();
    }
    std::optional<AnswerFigures> answers;
    if (flood) {
        use.sent = flood->stop();
        use.how = flood->how();
        answers = flood->answers();
    }
    const auto stoppedAt = Clock::now();
    use.wallMilliseconds = millisecondsSince(start, stoppedAt);
    use.transportMilliseconds = host.transportClock.milliseconds() - transportBefore;
    const double busiest = std::max(use.transportMilliseconds, host.answerClock.milliseconds() - answerBefore);
    use.kernelDrops = host.kernelDrops() - dropsBefore;
    use.backlogDrops = backlogDrops() - backlogBefore;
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
    std::snprintf(rates, sizeof rates, "%zu/%.0f", asked, use.sent.perSecond);
    char afterText[16];
    if (after) {
        std::snprintf(afterText, sizeof afterText, "%.0f", *after);
    } else {
        std::snprintf(afterText, sizeof afterText, ">%lld", static_cast<long long>(afterFloodLimit.count() * 1000));
    }
    std::printf("%-40s %-12s %6.1f%% %6.1f%% %7llu  %-12s %-34s %-34s %-22s %-9s %6.0f %s\n", name, rates,
                100 * busiest / use.wallMilliseconds, 100 * use.sent.cpuMilliseconds / use.wallMilliseconds,
                static_cast<unsigned long long>(use.kernelDrops), reconnected.c_str(), directFigures.c_str(),
                relayFigures.c_str(), pings.figures().c_str(), afterText, static_cast<double>(usage.ru_maxrss) / 1024,
                observer.figures().c_str());
    if (!originalAnswer.empty()) {
        std::printf("    the original from %s: %s\n", copiesOriginal, originalAnswer.c_str());
    }
    if (answers) {
        std::printf("    host sent to the flood's sources (over %.1f s): %s\n", answers->seconds, answers->text().c_str());
    }
    std::fflush(stdout);
    printRowDetails(use, starter);
}

struct HeldSection {
    const char* name;
    std::vector<HeldFlood> rows;
};

const std::vector<HeldSection>& heldSections() {
    using Kind = HeldFlood::Kind;
    using Observer = HeldFlood::Observer;
    using Paired = HeldFlood::PairedPath;
    static const std::vector<HeldSection> sections = {
        {"replay",
         {{Kind::replay, 1100, 1000, "127.0.0.2"},
          {Kind::replay, 2048, 1000, "127.0.0.2"},
          {Kind::replay, 300, 5000, "127.0.0.2"},
          {Kind::replay, 1, 10000, "127.0.0.2"}}},
        {"neighbour64",
         {{Kind::neighbour, 1000, 10000, phoneNetworkNeighbour}, {Kind::neighbour, 1000, 10000, otherNetworkDevice}}},
        {"many-addresses", {{Kind::manyAddresses, 20000, 10000}}},
        {"squat",
         {{Kind::squat, 0, 6, relayedNewPhones, Observer::none, 0, nullptr, Paired::newPhonesRelay},
          {Kind::squat, 0, 50, relayedNewPhones, Observer::none, 0, nullptr, Paired::newPhonesRelay},
          {Kind::squat, 0, 200, relayedNewPhones, Observer::none, 0, nullptr, Paired::newPhonesRelay},
          {Kind::squat, 0, 1000, relayedNewPhones, Observer::none, 0, nullptr, Paired::newPhonesRelay}}},
        {"forged-third",
         {{Kind::none, 0, 0, "", Observer::none, 0, "control: nothing forged"},
          {Kind::none, 0, 0, "", Observer::forgeThird, 0, "a forged message 3 on each XX reply"}}},
        {"recordings",
         {{Kind::none, 0, 0, "", Observer::none, 0, "control: paired phone 10 ms away", Paired::ownRelay},
          {Kind::none, 0, 0, "", Observer::recordingsOwnAddress, 3, "3 recordings/reconnect, phone's address", Paired::ownRelay},
          {Kind::none, 0, 0, "", Observer::recordingsOtherAddresses, 8, "8 recordings/reconnect, 8 addresses", Paired::ownRelay},
          {Kind::none, 0, 0, "", Observer::recordingsOtherAddresses, 16, "16 recordings/reconnect, 16 addresses",
           Paired::ownRelay},
          {Kind::recordings, 0, 100, relayedPairedPhone, Observer::none, 0, nullptr, Paired::ownRelay},
          {Kind::recordings, 0, 1000, relayedPairedPhone, Observer::none, 0, nullptr, Paired::ownRelay}}},
        {"lost-third",
         {{Kind::none, 0, 0, "", Observer::loseThird, 0, "no flood, message 3 lost once"},
          {Kind::manyAddresses, 20000, 10000, "", Observer::loseThird, 0, "XX, 20000 addresses, message 3 lost once"}}},
        {"preempt",
         {{Kind::none, 0, 0, "", Observer::preemptNew, 0, "XX with a new phone's index, first", Paired::ownRelay},
          {Kind::none, 0, 0, "", Observer::preemptPaired, 0, "XX with the paired phone's index, first", Paired::ownRelay},
          {Kind::none, 0, 0, "", Observer::preemptNewLater, 0, "control: new phones, 30 ms after", Paired::ownRelay},
          {Kind::none, 0, 0, "", Observer::preemptPairedLater, 0, "control: paired phone, 30 ms after",
           Paired::ownRelay}}},
        {"group64", {{Kind::group, 9, 10000}, {Kind::group, 64, 10000}}},
        {"appended",
         {{Kind::none, 0, 0, "", Observer::appendedPaired, 0, "IK, appended copy first", Paired::ownRelay, 8},
          {Kind::none, 0, 0, "", Observer::appendedNew, 0, "XX, appended copy first", Paired::ownRelay, 8},
          {Kind::none, 0, 0, "", Observer::appendedPairedLostFirst, 0, "IK, 1st send lost, appended 100 ms on",
           Paired::ownRelay, 8},
          {Kind::none, 0, 0, "", Observer::appendedNewLostFirst, 0, "XX, 1st send lost, appended 100 ms on",
           Paired::ownRelay, 8},
          {Kind::none, 0, 0, "", Observer::identicalPaired, 0, "control: IK, identical copy first", Paired::ownRelay, 8},
          {Kind::none, 0, 0, "", Observer::identicalNew, 0, "control: XX, identical copy first", Paired::ownRelay, 8},
          {Kind::none, 0, 0, "", Observer::appendedPairedLater, 0, "control: IK, appended 30 ms after",
           Paired::ownRelay, 8},
          {Kind::none, 0, 0, "", Observer::appendedNewLater, 0, "control: XX, appended 30 ms after", Paired::ownRelay,
           8}}},
        {"neighbour-groups",
         {{Kind::neighbourGroups, 150, 0, "", Observer::none, 0, nullptr, Paired::direct, 8, true},
          {Kind::neighbourGroups, 300, 0, "", Observer::none, 0, nullptr, Paired::direct, 8, true},
          {Kind::neighbourGroups, 600, 0, "", Observer::none, 0, nullptr, Paired::direct, 8, true},
          {Kind::neighbourGroups, 1000, 0, "", Observer::none, 0, nullptr, Paired::direct, 8, true}}},
        {"copies", {{Kind::copies, 20000, 40000}}},
        {"appended-copies",
         {{Kind::phoneCopies, 20000, 40000, "", Observer::appendedWithCopies, 0, nullptr, Paired::ownRelay, 8}}},
        {"many-addresses6", {{Kind::manyNetworks6, 100000, 80000}}},
    };
    return sections;
}

// Checks the CPU plan against the CPUs the process may use (pinning nothing when one of them is not
// allowed), pins the main thread to the rest and says where everything runs.
void applyCpuPlan() {
    CpuPlan& plan = cpuPlan();
    if (plan.pin) {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        sched_getaffinity(0, sizeof allowed, &allowed);
        for (const auto* cpus : {&plan.host, &plan.flood, &plan.reader, &plan.rest}) {
            for (const int cpu : *cpus) {
                if (!CPU_ISSET(cpu, &allowed)) {
                    std::printf("CPU %d is not allowed to this process: threads not pinned\n", cpu);
                    plan.pin = false;
                }
            }
        }
    }
    if (!plan.pin) {
        std::printf("threads not pinned: host, flood and floor reader share whatever CPUs the system gives them\n");
        return;
    }
    pinCurrentThread(plan.rest);
    std::printf("CPUs: host threads (transport queue, session answers) %s; flood senders %s; floor reader %s; "
                "phones, relays, observer and the rest %s\n",
                cpuText(plan.host).c_str(), cpuText(plan.flood).c_str(), cpuText(plan.reader).c_str(),
                cpuText(plan.rest).c_str());
    for (const int cpu : plan.host) {
        if (std::find(plan.flood.begin(), plan.flood.end(), cpu) != plan.flood.end()) {
            std::printf("note: host and flood share CPU %d\n", cpu);
        }
    }
}

constexpr const char* usage =
    "usage: bench_handshake_flood [--host-cpus=LIST] [--flood-cpus=LIST] [--reader-cpus=LIST] [--other-cpus=LIST]\n"
    "                             [--no-pin] [--flood-threads=N] [--floor=recvmmsg|recvfrom|both|off]\n"
    "                             [earlier [rounds] | none | ports [rate...] | phone-ports [rate...] |\n"
    "                              header-only [rate...] | replay [messages [rate]] | neighbour64 [rate...] |\n"
    "                              many-addresses [rate...] | squat [rate...] | forged-third | recordings [rate...] |\n"
    "                              lost-third [rate...] | preempt | group64 [rate...] | appended |\n"
    "                              neighbour-groups [G...] | copies [rate...] | appended-copies [rate...] |\n"
    "                              many-addresses6 [rate...]]\n";

} // namespace

int main(int argc, char** argv) {
    // Options meant for the Google Benchmark programs (other --options) are ignored.
    std::vector<std::string> arguments;
    CpuPlan& plan = cpuPlan();
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const auto valueOf = [&](const char* option) -> std::optional<std::string> {
            const std::string prefix = std::string(option) + "=";
            if (argument.rfind(prefix, 0) != 0) {
                return std::nullopt;
            }
            return argument.substr(prefix.size());
        };
        const auto cpus = [&](const std::string& text) {
            const auto parsed = parseCpus(text);
            if (!parsed) {
                std::fprintf(stderr, "not a list of CPUs: %s\n%s", text.c_str(), usage);
                std::exit(2);
            }
            return *parsed;
        };
        if (const auto value = valueOf("--host-cpus")) {
            plan.host = cpus(*value);
        } else if (const auto flood = valueOf("--flood-cpus")) {
            plan.flood = cpus(*flood);
        } else if (const auto reader = valueOf("--reader-cpus")) {
            plan.reader = cpus(*reader);
        } else if (const auto rest = valueOf("--other-cpus")) {
            plan.rest = cpus(*rest);
        } else if (const auto threads = valueOf("--flood-threads")) {
            plan.floodThreads = static_cast<std::size_t>(std::max(1L, std::atol(threads->c_str())));
        } else if (const auto floor = valueOf("--floor")) {
            if (*floor == "both") {
                floorModes = FloorModes::both;
            } else if (*floor == "recvmmsg") {
                floorModes = FloorModes::recvmmsg;
            } else if (*floor == "recvfrom") {
                floorModes = FloorModes::recvfrom;
            } else if (*floor == "off") {
                floorModes = FloorModes::off;
            } else {
                std::fprintf(stderr, "%s", usage);
                return 2;
            }
        } else if (argument == "--no-pin") {
            plan.pin = false;
        } else if (argument[0] != '-') {
            arguments.push_back(argument);
        }
    }
    const std::string section = arguments.empty() ? "all" : arguments[0];
    std::vector<long> numbers;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        numbers.push_back(std::atol(arguments[i].c_str()));
    }
    const auto& sections = steadySections();
    const auto chosen = std::find_if(sections.begin(), sections.end(), [&](const Section& s) { return section == s.name; });
    const auto& held = heldSections();
    const auto chosenHeld = std::find_if(held.begin(), held.end(), [&](const HeldSection& s) { return section == s.name; });
    if (section != "all" && section != "earlier" && chosen == sections.end() && chosenHeld == held.end()) {
        std::fprintf(stderr, "%s", usage);
        return 2;
    }
    if (sodium_init() < 0) {
        return 1;
    }
    applyCpuPlan();
    std::fflush(stdout);
    if (section == "all" || section == "earlier") {
        earlierFloods(!numbers.empty() && numbers[0] > 0 ? static_cast<int>(numbers[0]) : 3);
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
            if (!numbers.empty() && s->rows.front().perSecond > 0) {
                // Each rate given: the section's first row at that rate.
                for (const long rate : numbers) {
                    SteadyFlood row = s->rows.front();
                    row.perSecond = static_cast<std::size_t>(std::max(rate, 1L));
                    steadyFlood(row);
                }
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
        if (numbers.empty()) {
            for (const HeldFlood& row : s->rows) {
                heldFlood(row);
            }
            continue;
        }
        // replay K [rate] names the messages and the rate; neighbour-groups G... the numbers of other
        // /64s; the others one or more rates, each for the rows that have a flood.
        if (s->rows.front().kind == HeldFlood::Kind::neighbourGroups) {
            for (const long groups : numbers) {
                HeldFlood row = s->rows.front();
                row.count = static_cast<std::size_t>(std::max(groups, 1L));
                heldFlood(row);
            }
            continue;
        }
        if (s->rows.front().kind == HeldFlood::Kind::replay) {
            HeldFlood row = s->rows.front();
            row.count = static_cast<std::size_t>(std::max(numbers[0], 1L));
            row.perSecond = numbers.size() > 1 && numbers[1] > 0 ? static_cast<std::size_t>(numbers[1]) : 1000;
            heldFlood(row);
            continue;
        }
        for (const long rate : numbers) {
            for (HeldFlood row : s->rows) {
                if (row.perSecond == 0) {
                    continue;
                }
                row.perSecond = static_cast<std::size_t>(std::max(rate, 1L));
                heldFlood(row);
                if (row.kind == HeldFlood::Kind::recordings || row.kind == HeldFlood::Kind::squat) {
                    break; // one stream at the rate asked
                }
            }
        }
    }
    return 0;
}
