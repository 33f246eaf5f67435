// Reliable channels end to end: two peers exchange messages on the three reliable channels over
// simulated lossy links, with packet-level acknowledgement and loss detection by the transport's own
// trackers. Whatever the link does, every message must arrive exactly once, in order and unchanged.

#include "tests/support/LossyLink.h"
#include "tests/support/SimulatedEndpoint.h"
#include "transport/ReliableReceiver.h"
#include "transport/ReliableSender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <ostream>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace druvel::transport {
namespace {

using protocol::ChannelID;

// The reliable channels in the order the send path serves them.
constexpr std::array<ChannelID, 3> reliableChannels{ChannelID::input, ChannelID::control, ChannelID::clipboard};

// Reproducible random numbers for the workloads (splitmix64).
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        state_ += 0x9E3779B97F4A7C15u;
        std::uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }
    std::uint64_t between(std::uint64_t low, std::uint64_t high) { return low + next() % (high - low + 1); }

private:
    std::uint64_t state_;
};

// One message to send, and when it is handed to the transport.
struct Submission {
    std::uint64_t at = 0;
    ChannelID channel = ChannelID::control;
    Bytes message;
};

struct Workload {
    std::size_t messagesPerChannel = 30;
    std::uint64_t spread = 2000000; // submissions spread over this much virtual time
    std::uint32_t firstSequence = 0; // where both sides' sequence numbers start
};

std::vector<Submission> makeSubmissions(const Workload& workload, std::uint64_t seed) {
    Random random(seed);
    std::vector<Submission> submissions;
    for (const ChannelID channel : reliableChannels) {
        for (std::size_t i = 0; i < workload.messagesPerChannel; ++i) {
            const std::uint64_t kind = random.next() % 100;
            std::size_t size = 0;
            if (kind < 55) {
                size = random.between(0, 200);
            } else if (kind < 85) {
                size = random.between(201, 5000);
            } else if (kind < 98) {
                size = random.between(5001, 40000);
            } else {
                size = random.between(100000, 262144); // up to the largest message a sender queues
            }
            Bytes message(size);
            for (std::size_t at = 0; at < size; at += 8) {
                const std::uint64_t bits = random.next();
                for (std::size_t k = 0; k < 8 && at + k < size; ++k) {
                    message[at + k] = static_cast<std::uint8_t>(bits >> (8 * k));
                }
            }
            submissions.push_back(Submission{random.between(0, workload.spread), channel, std::move(message)});
        }
    }
    std::stable_sort(submissions.begin(), submissions.end(),
                     [](const Submission& a, const Submission& b) { return a.at < b.at; });
    return submissions;
}

// One side: the packet-level endpoint plus a sender, a receiver and an outbox per reliable channel,
// packed the way the session's send path packs them.
class ReliablePeer {
public:
    static constexpr std::uint64_t packetInterval = 200; // µs between packets with reliable data

    // `roundTrip`: the round-trip time the handshake would have measured.
    ReliablePeer(std::vector<Submission> submissions, std::uint32_t firstSequence, std::uint64_t roundTrip)
        : endpoint_(TransportConfiguration{}, roundTrip), submissions_(submissions.begin(), submissions.end()) {
        for (const ChannelID channel : reliableChannels) {
            senders_[channel] = ReliableSender(channel);
            senders_[channel].nextSequence = firstSequence;
            receivers_[channel] = ReliableReceiver(channel);
            receivers_[channel].nextExpected = firstSequence;
        }
    }

    void receive(ByteView datagram, std::uint64_t now) {
        SimulatedEndpoint::Received received = endpoint_.receive(datagram, now);
        if (received.dropped) {
            return;
        }
        ASSERT_FALSE(received.malformed);
        for (const SentPacket& packet : received.acknowledged) {
            for (const ReliableRef& ref : packet.reliable) {
                senders_[ref.channel].acknowledge(ref.sequence);
            }
        }
        markLost(received.lost);
        for (PacketFrame& frame : received.frames) {
            auto* reliable = std::get_if<ReliableFrame>(&frame);
            ASSERT_NE(reliable, nullptr);
            ReliableReceiver& receiver = receivers_[reliable->header.channel];
            auto result = receiver.receive(reliable->header.sequence, reliable->header.flags,
                                           std::move(reliable->payload));
            ASSERT_FALSE(result.bufferLimitExceeded);
            maxBufferedBytes_ = std::max(maxBufferedBytes_, receiver.bufferedBytes);
            for (Bytes& message : result.messages) {
                delivered_[reliable->header.channel].push_back(std::move(message));
            }
        }
    }

    // Submissions due, the loss timer, then at most one packet with data (or an acknowledgement alone).
    std::vector<Bytes> service(std::uint64_t now) {
        while (!submissions_.empty() && submissions_.front().at <= now) {
            Submission& submission = submissions_.front();
            outbox_[submission.channel].push_back(submission.message);
            submitted_[submission.channel].push_back(std::move(submission.message));
            submissions_.pop_front();
        }
        if (const auto deadline = endpoint_.nextDeadline(); deadline && now >= *deadline) {
            markLost(endpoint_.detectLosses(now));
        }

        std::vector<Bytes> datagrams;
        if (now >= nextSendTime_ && canSend()) {
            SimulatedEndpoint::Packet packet = endpoint_.beginPacket(now);
            for (const ChannelID channel : reliableChannels) {
                appendFragments(channel, packet);
            }
            nextSendTime_ = now + packetInterval;
            if (auto datagram = endpoint_.finishPacket(std::move(packet), now)) {
                datagrams.push_back(std::move(*datagram));
            }
        }
        if (auto ack = endpoint_.takeAckPacket(now)) {
            datagrams.push_back(std::move(*ack));
        }
        for (const auto& [channel, sender] : senders_) {
            windowWasFull_ = windowWasFull_ || (sender.isWindowFull() && sender.hasPending());
        }
        deadline_ = endpoint_.nextDeadline();
        return datagrams;
    }

    // When this side next has something to do (none: it waits for the peer). Valid right after
    // `service`.
    std::optional<std::uint64_t> nextEventTime() const {
        std::optional<std::uint64_t> next = deadline_;
        const auto consider = [&next](std::uint64_t time) { next = next ? std::min(*next, time) : time; };
        if (!submissions_.empty()) {
            consider(submissions_.front().at);
        }
        if (canSend()) {
            consider(nextSendTime_);
        }
        return next;
    }

    // Everything handed over was acknowledged and nothing waits.
    bool isIdle() const {
        return submissions_.empty() && std::all_of(senders_.begin(), senders_.end(), [this](const auto& entry) {
                   const auto& [channel, sender] = entry;
                   const auto queued = outbox_.find(channel);
                   return !sender.hasPending() && sender.unacked.empty() &&
                          (queued == outbox_.end() || queued->second.empty());
               });
    }

    const std::map<ChannelID, std::vector<Bytes>>& submitted() const { return submitted_; }
    const std::map<ChannelID, std::vector<Bytes>>& delivered() const { return delivered_; }
    const std::map<ChannelID, ReliableSender>& senders() const { return senders_; }
    const std::map<ChannelID, ReliableReceiver>& receivers() const { return receivers_; }
    const SimulatedEndpoint& endpoint() const { return endpoint_; }
    bool windowWasFull() const { return windowWasFull_; }
    std::size_t maxBufferedBytes() const { return maxBufferedBytes_; }

private:
    void markLost(const std::vector<SentPacket>& lost) {
        for (const SentPacket& packet : lost) {
            for (const ReliableRef& ref : packet.reliable) {
                senders_[ref.channel].markLost(ref.sequence, packet.packetNumber);
            }
        }
    }

    // Whether a packet built now would carry a reliable fragment.
    bool canSend() const {
        return std::any_of(senders_.begin(), senders_.end(), [this](const auto& entry) {
            const auto& [channel, sender] = entry;
            if (sender.hasPending()) {
                return sender.hasSendable();
            }
            const auto queued = outbox_.find(channel);
            return queued != outbox_.end() && !queued->second.empty() && !sender.isWindowFull();
        });
    }

    // Fragments of one channel while they fit; a message leaves the outbox only when the sender holds
    // nothing else and the message's first fragment fits.
    void appendFragments(ChannelID channel, SimulatedEndpoint::Packet& packet) {
        ReliableSender& sender = senders_[channel];
        std::deque<Bytes>& queued = outbox_[channel];
        while (true) {
            if (const auto fragment = sender.nextFragment(packet.room(), packet.packetNumber)) {
                packet.addReliable(channel, fragment->sequence, fragment->flags, fragment->payload);
                continue;
            }
            if (sender.hasPending() || queued.empty() ||
                std::min(queued.front().size(), ReliableSender::maxFragmentSize) + ReliableSender::frameOverhead >
                    packet.room()) {
                return;
            }
            sender.enqueue(queued.front());
            queued.pop_front();
        }
    }

    SimulatedEndpoint endpoint_;
    std::deque<Submission> submissions_;
    std::map<ChannelID, ReliableSender> senders_;
    std::map<ChannelID, ReliableReceiver> receivers_;
    std::map<ChannelID, std::deque<Bytes>> outbox_;
    std::map<ChannelID, std::vector<Bytes>> submitted_;
    std::map<ChannelID, std::vector<Bytes>> delivered_;
    std::uint64_t nextSendTime_ = 0;
    std::optional<std::uint64_t> deadline_; // the endpoint's, as `service` left it
    bool windowWasFull_ = false;
    std::size_t maxBufferedBytes_ = 0;
};

// Two peers over a pair of links, driven in virtual time from one event to the next.
class PeerPair {
public:
    PeerPair(ReliablePeer a, ReliablePeer b, const LinkProfile& profile, std::uint64_t linkSeed)
        : a(std::move(a)), b(std::move(b)), toB(profile, linkSeed), toA(profile, linkSeed + 1) {}

    // Runs until both peers are idle and the links are empty (true), or until nothing more can happen
    // or the virtual time limit passes (false).
    bool run(std::uint64_t timeLimit = 120'000'000) {
        while (now <= timeLimit) {
            for (auto& delivery : toB.deliverDue(now)) {
                b.receive(delivery.datagram, now);
            }
            for (auto& delivery : toA.deliverDue(now)) {
                a.receive(delivery.datagram, now);
            }
            if (::testing::Test::HasFatalFailure()) {
                return false;
            }
            for (Bytes& datagram : a.service(now)) {
                toB.send(std::move(datagram), now);
            }
            for (Bytes& datagram : b.service(now)) {
                toA.send(std::move(datagram), now);
            }
            if (a.isIdle() && b.isIdle() && toA.inFlight() == 0 && toB.inFlight() == 0) {
                return true;
            }
            std::optional<std::uint64_t> next;
            for (const auto time :
                 {toB.nextArrivalTime(), toA.nextArrivalTime(), a.nextEventTime(), b.nextEventTime()}) {
                if (time) {
                    next = next ? std::min(*next, *time) : *time;
                }
            }
            if (!next) {
                return false; // a stall: nobody has anything left to do, yet data is missing
            }
            now = std::max(*next, now + 1);
        }
        return false;
    }

    // Every message one side handed over arrived at the other exactly once, in order and unchanged.
    void expectExactDelivery() const {
        for (const ReliablePeer* from : {&a, &b}) {
            const ReliablePeer& to = from == &a ? b : a;
            for (const ChannelID channel : reliableChannels) {
                SCOPED_TRACE(testing::Message() << "channel " << static_cast<int>(channel)
                                                << (from == &a ? " from a" : " from b"));
                const std::vector<Bytes> none;
                const auto sent = from->submitted().find(channel);
                const auto got = to.delivered().find(channel);
                const auto& sentMessages = sent == from->submitted().end() ? none : sent->second;
                const auto& gotMessages = got == to.delivered().end() ? none : got->second;
                EXPECT_EQ(gotMessages.size(), sentMessages.size());
                const std::size_t common = std::min(gotMessages.size(), sentMessages.size());
                for (std::size_t i = 0; i < common; ++i) {
                    if (gotMessages[i] != sentMessages[i]) {
                        ADD_FAILURE() << "message " << i << " differs: " << gotMessages[i].size()
                                      << " bytes instead of " << sentMessages[i].size();
                        break;
                    }
                }
                EXPECT_EQ(to.receivers().at(channel).protocolErrors, 0u);
            }
            EXPECT_EQ(from->endpoint().counters().acksOfUnsentPackets, 0u);
        }
    }

    std::uint64_t retransmissions() const {
        std::uint64_t total = 0;
        for (const ReliablePeer* peer : {&a, &b}) {
            for (const auto& [channel, sender] : peer->senders()) {
                total += sender.retransmissions;
            }
        }
        return total;
    }

    std::uint64_t linkLosses() const {
        std::uint64_t total = 0;
        for (const LossyLink* link : {&toA, &toB}) {
            total += link->counters().lost + link->counters().lostInBursts + link->counters().lostInBlackouts;
        }
        return total;
    }

    ReliablePeer a;
    ReliablePeer b;
    LossyLink toB;
    LossyLink toA;
    std::uint64_t now = 0;
};

struct ProfileCase {
    std::string name;
    LinkProfile profile;
};

void PrintTo(const ProfileCase& c, std::ostream* out) { *out << c.name; }

class ReliableDeliveryOverLinks : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(ReliableDeliveryOverLinks, EveryMessageArrivesOnceInOrderAndUnchanged) {
    constexpr std::uint64_t seeds = 8;
    const LinkProfile& profile = GetParam().profile;
    std::uint64_t retransmissions = 0;
    std::uint64_t linkLosses = 0;
    for (std::uint64_t seed = 1; seed <= seeds; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        // Every other seed starts the sequence numbers just before the wrap.
        const Workload workload{.firstSequence = seed % 2 == 0 ? 0xFFFFFFFFu - 150 : 0};
        const std::uint64_t roundTrip = 2 * profile.delay;
        PeerPair pair(ReliablePeer(makeSubmissions(workload, seed * 4 + 1), workload.firstSequence, roundTrip),
                      ReliablePeer(makeSubmissions(workload, seed * 4 + 2), workload.firstSequence, roundTrip),
                      profile, seed * 4 + 3);
        ASSERT_TRUE(pair.run()) << "stalled or out of time at " << pair.now << " µs";
        pair.expectExactDelivery();
        retransmissions += pair.retransmissions();
        linkLosses += pair.linkLosses();
    }
    if (linkLosses > 0) {
        EXPECT_GT(retransmissions, 0u);
    } else {
        EXPECT_EQ(retransmissions, 0u) << "nothing is sent again on a clean link";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, ReliableDeliveryOverLinks,
    ::testing::Values(
        ProfileCase{"clean", LinkProfile{.delay = 20000}},
        ProfileCase{"randomLoss", LinkProfile{.delay = 20000, .jitter = 2000, .lossRate = 0.1}},
        ProfileCase{"heavyLoss", LinkProfile{.delay = 15000, .jitter = 1000, .lossRate = 0.3}},
        ProfileCase{"bursts", LinkProfile{.delay = 25000, .jitter = 1000, .lossRate = 0.01, .burstRate = 0.01,
                                          .meanBurstLength = 20}},
        ProfileCase{"reorderingAndDuplicates",
                    LinkProfile{.delay = 20000, .jitter = 6000, .lossRate = 0.05, .reorderRate = 0.1,
                                .reorderDelay = 40000, .duplicateRate = 0.1}},
        ProfileCase{"blackouts",
                    LinkProfile{.delay = 30000, .jitter = 500, .lossRate = 0.02,
                                .blackouts = {{300000, 1300000}, {1800000, 2100000}, {2600000, 2650000}}}}),
    [](const ::testing::TestParamInfo<ProfileCase>& info) { return info.param.name; });

// A long blackout under a large transfer: the sender runs into its in-flight limit, holds new
// fragments back, and everything still arrives once the link is back, without the receiver ever
// buffering more than the limit lets a sender put ahead of it.
class ReliableDeliveryInFlightLimit : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(ReliableDeliveryInFlightLimit, HoldsBackNewDataThroughALongBlackout) {
    const LinkProfile profile{.delay = 20000, .lossRate = 0.01, .blackouts = {{100000, 1600000}}};
    const std::uint32_t firstSequence = GetParam();
    // 24 clipboard messages of 256 KiB: about 5,500 fragments, more than the limit.
    std::vector<Submission> bulk;
    for (std::uint8_t i = 0; i < 24; ++i) {
        bulk.push_back(Submission{0, ChannelID::clipboard, Bytes(262144, i)});
    }
    bulk.push_back(Submission{50000, ChannelID::control, Bytes{1, 2, 3}});

    PeerPair pair(ReliablePeer(bulk, firstSequence, 40000), ReliablePeer({}, firstSequence, 40000), profile,
                  firstSequence);
    ASSERT_TRUE(pair.run()) << "stalled or out of time at " << pair.now << " µs";
    pair.expectExactDelivery();
    EXPECT_TRUE(pair.a.windowWasFull());
    EXPECT_LE(pair.b.maxBufferedBytes(),
              std::size_t{ReliableSender::maxFragmentsInFlight} * ReliableSender::maxFragmentSize);
}

// Sequence numbers from 0, and from just before the wrap so that the limit is reached across it.
INSTANTIATE_TEST_SUITE_P(FirstSequences, ReliableDeliveryInFlightLimit, ::testing::Values(0u, 0xFFFFF000u));

} // namespace
} // namespace druvel::transport
