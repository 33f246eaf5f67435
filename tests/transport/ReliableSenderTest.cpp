#include "transport/ReliableSender.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace druvel::transport {
namespace {

using protocol::ChannelID;

constexpr ReliableFrameFlags none{};
constexpr ReliableFrameFlags first = ReliableFrameFlags::firstFragment;
constexpr ReliableFrameFlags last = ReliableFrameFlags::lastFragment;
constexpr ReliableFrameFlags only = ReliableFrameFlags::firstFragment | ReliableFrameFlags::lastFragment;

constexpr std::size_t fullRoom = 1200;

Bytes patterned(std::size_t size, std::uint8_t salt = 0) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 31 + salt);
    }
    return bytes;
}

// A fragment as the send path would copy it into a packet.
struct Sent {
    std::uint32_t sequence = 0;
    ReliableFrameFlags flags;
    Bytes payload;
    bool operator==(const Sent&) const = default;
};

std::optional<Sent> next(ReliableSender& sender, std::uint64_t packetNumber, std::size_t room = fullRoom) {
    const auto fragment = sender.nextFragment(room, packetNumber);
    if (!fragment) {
        return std::nullopt;
    }
    return Sent{fragment->sequence, fragment->flags, Bytes(fragment->payload.begin(), fragment->payload.end())};
}

std::optional<std::uint32_t> nextSequence(ReliableSender& sender, std::uint64_t packetNumber,
                                          std::size_t room = fullRoom) {
    const auto fragment = sender.nextFragment(room, packetNumber);
    return fragment ? std::optional(fragment->sequence) : std::nullopt;
}

struct CutCase {
    std::size_t messageSize;
    std::size_t maxFragment;
    std::vector<std::size_t> sizes;
    std::vector<ReliableFrameFlags> flags;
};

TEST(ReliableSender, CutsMessagesIntoFlaggedFragmentsOfTheMaximumSize) {
    const std::vector<CutCase> cases{
        {3000, 1143, {1143, 1143, 714}, {first, none, last}},
        {1143, 1143, {1143}, {only}},
        {1144, 1143, {1143, 1}, {first, last}},
        {2286, 1143, {1143, 1143}, {first, last}},
        {0, 1143, {0}, {only}},
        {5, 2, {2, 2, 1}, {first, none, last}},
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.messageSize << " bytes cut at " << c.maxFragment);
        ReliableSender sender(ChannelID::clipboard);
        sender.nextSequence = 40;
        const Bytes message = patterned(c.messageSize);
        sender.enqueue(message, c.maxFragment);

        ASSERT_EQ(sender.unsent.size(), c.sizes.size());
        Bytes joined;
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            const ReliableFragment& fragment = sender.unsent[i];
            EXPECT_EQ(fragment.sequence, 40 + i);
            EXPECT_EQ(fragment.payload.size(), c.sizes[i]);
            EXPECT_EQ(fragment.flags, c.flags[i]);
            EXPECT_EQ(fragment.lastPacketNumber, ReliableFragment::notSent);
            joined.insert(joined.end(), fragment.payload.begin(), fragment.payload.end());
        }
        EXPECT_EQ(joined, message);
        EXPECT_EQ(sender.nextSequence, 40 + c.sizes.size());
        EXPECT_TRUE(sender.unacked.empty());
    }
}

TEST(ReliableSender, SequenceNumbersWrapInsideAMessage) {
    ReliableSender sender(ChannelID::control);
    sender.nextSequence = std::numeric_limits<std::uint32_t>::max();
    sender.enqueue(patterned(2500));
    const auto sequenceAndFlags = [&](std::uint64_t packetNumber) {
        const auto sent = next(sender, packetNumber);
        return sent ? std::pair(sent->sequence, sent->flags) : std::pair(0u, ReliableFrameFlags{0xFF});
    };
    EXPECT_EQ(sequenceAndFlags(1), std::pair(0xFFFFFFFFu, first));
    EXPECT_EQ(sequenceAndFlags(2), std::pair(0u, none));
    EXPECT_EQ(sequenceAndFlags(3), std::pair(1u, last));
    EXPECT_EQ(sender.nextSequence, 2u);
}

TEST(ReliableSender, AFragmentIsHandedOutOnlyWhenItAndItsFrameFitTheRoom) {
    ReliableSender sender(ChannelID::input);
    sender.enqueue(patterned(1143 + 10));

    EXPECT_FALSE(next(sender, 7, 1151));
    EXPECT_TRUE(sender.hasPending());
    EXPECT_TRUE(sender.unacked.empty());

    const auto full = next(sender, 7, 1152);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->payload.size(), 1143u);
    EXPECT_EQ(sender.unacked.at(0).lastPacketNumber, 7u);

    EXPECT_FALSE(next(sender, 7, 18));
    EXPECT_EQ(nextSequence(sender, 7, 19), 1u); // 10 bytes of payload and 9 of frame
    EXPECT_FALSE(sender.hasPending());
    EXPECT_FALSE(next(sender, 8));
}

class ReliableSenderLossTest : public ::testing::Test {
protected:
    ReliableSender sender{ChannelID::control};

    // Enqueues `count` one-fragment messages and sends fragment i in packet 100 + i.
    void sendMessages(std::uint32_t count) {
        for (std::uint32_t i = 0; i < count; ++i) {
            sender.enqueue(patterned(20, static_cast<std::uint8_t>(i)));
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            ASSERT_EQ(nextSequence(sender, 100 + i), i);
        }
    }
};

TEST_F(ReliableSenderLossTest, LostFragmentsGoAgainOldestFirstBeforeNewOnes) {
    sendMessages(10);
    sender.enqueue(patterned(5));

    sender.markLost(7, 107);
    sender.markLost(5, 105);
    EXPECT_EQ(sender.retransmitQueue, (std::vector<std::uint32_t>{5, 7}));
    EXPECT_TRUE(sender.hasPending());

    const auto again = next(sender, 200);
    EXPECT_EQ(again, (Sent{5, only, patterned(20, 5)}));
    EXPECT_EQ(sender.unacked.at(5).lastPacketNumber, 200u);
    EXPECT_EQ(nextSequence(sender, 200), 7u);
    EXPECT_EQ(nextSequence(sender, 200), 10u);
    EXPECT_EQ(sender.retransmissions, 2u);
}

TEST_F(ReliableSenderLossTest, AFragmentAcknowledgedWhileWaitingToGoAgainIsSkipped) {
    sendMessages(5);
    sender.markLost(1, 101);
    sender.markLost(3, 103);
    sender.acknowledge(1);

    EXPECT_EQ(nextSequence(sender, 200), 3u);
    EXPECT_TRUE(sender.retransmitQueue.empty());
    EXPECT_EQ(sender.retransmissions, 1u);

    sender.markLost(4, 104);
    sender.acknowledge(4);
    EXPECT_FALSE(sender.hasSendable());
    EXPECT_FALSE(next(sender, 201));
    EXPECT_TRUE(sender.retransmitQueue.empty());
}

TEST_F(ReliableSenderLossTest, ALossOfAnOlderTransmissionDoesNotQueueTheFragmentAgain) {
    sendMessages(5);
    sender.markLost(2, 102);
    sender.markLost(2, 102); // reported twice: queued once
    EXPECT_EQ(sender.retransmitQueue, (std::vector<std::uint32_t>{2}));
    EXPECT_EQ(nextSequence(sender, 300), 2u);

    sender.markLost(2, 102); // the first transmission, after the fragment went again in 300
    EXPECT_TRUE(sender.retransmitQueue.empty());
    sender.markLost(9, 109); // never sent on this channel
    EXPECT_TRUE(sender.retransmitQueue.empty());

    sender.markLost(2, 300);
    EXPECT_EQ(sender.retransmitQueue, (std::vector<std::uint32_t>{2}));
    sender.acknowledge(2);
    sender.markLost(2, 300); // acknowledged meanwhile by another packet's acknowledgement
    EXPECT_EQ(sender.retransmitQueue, (std::vector<std::uint32_t>{2}));
    EXPECT_FALSE(sender.unacked.contains(2));
}

TEST_F(ReliableSenderLossTest, AFragmentToGoAgainThatDoesNotFitHoldsBackNewOnes) {
    sender.enqueue(patterned(1143));
    ASSERT_EQ(nextSequence(sender, 100), 0u);
    sender.enqueue(patterned(1));
    sender.markLost(0, 100);

    EXPECT_FALSE(next(sender, 101, 500));
    EXPECT_EQ(sender.retransmitQueue, (std::vector<std::uint32_t>{0}));
    EXPECT_EQ(nextSequence(sender, 102), 0u);
    EXPECT_EQ(nextSequence(sender, 102), 1u);
}

TEST(ReliableSender, RetransmissionOrderFollowsSerialOrderAcrossTheWrap) {
    ReliableSender sender(ChannelID::input);
    sender.nextSequence = 0xFFFFFFFE;
    for (int i = 0; i < 4; ++i) {
        sender.enqueue(patterned(3));
    }
    for (std::uint64_t p = 0; p < 4; ++p) {
        ASSERT_TRUE(next(sender, p));
    }
    sender.markLost(1, 3);
    sender.markLost(0xFFFFFFFF, 1);
    sender.markLost(0, 2);
    sender.markLost(0xFFFFFFFE, 0);
    EXPECT_EQ(sender.retransmitQueue, (std::vector<std::uint32_t>{0xFFFFFFFE, 0xFFFFFFFF, 0, 1}));
}

TEST(ReliableSender, PendingWorkIsWhatWaitsToBeSentNewOrAgain) {
    ReliableSender sender(ChannelID::clipboard);
    EXPECT_FALSE(sender.hasPending());
    EXPECT_FALSE(sender.hasSendable());
    sender.enqueue(patterned(2000));
    EXPECT_TRUE(sender.hasPending());
    EXPECT_TRUE(sender.hasSendable());
    ASSERT_TRUE(next(sender, 0));
    ASSERT_TRUE(next(sender, 0));
    EXPECT_FALSE(sender.hasPending());
    EXPECT_FALSE(sender.hasSendable());
    sender.markLost(1, 0);
    EXPECT_TRUE(sender.hasPending());
    EXPECT_TRUE(sender.hasSendable());
}

TEST(ReliableSender, ConsumedFragmentsAreDroppedInBulkWithoutDisturbingTheOrder) {
    ReliableSender sender(ChannelID::clipboard);
    for (int i = 0; i < 400; ++i) {
        sender.enqueue(patterned(7, static_cast<std::uint8_t>(i)));
    }
    for (std::uint32_t i = 0; i < 400; ++i) {
        ASSERT_EQ(next(sender, i), (Sent{i, only, patterned(7, static_cast<std::uint8_t>(i))}));
        if (i == 256) {
            EXPECT_EQ(sender.unsentHead, 0);
            EXPECT_EQ(sender.unsent.size(), 143u);
        }
        sender.acknowledge(i);
    }
    EXPECT_FALSE(sender.hasPending());
    EXPECT_TRUE(sender.unacked.empty());
}

// The in-flight limit, from a start far from the wrap and from one just before it.
class ReliableSenderWindowTest : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(ReliableSenderWindowTest, NewFragmentsWaitWhileTheOldestUnacknowledgedOneIsTooFarBehind) {
    const std::uint32_t start = GetParam();
    constexpr std::uint32_t window = ReliableSender::maxFragmentsInFlight;
    ReliableSender sender(ChannelID::clipboard);
    sender.nextSequence = start;
    for (std::uint32_t i = 0; i < window + 10; ++i) {
        sender.enqueue(patterned(1));
    }
    for (std::uint32_t i = 0; i < window; ++i) {
        ASSERT_EQ(nextSequence(sender, i), static_cast<std::uint32_t>(start + i));
    }

    EXPECT_TRUE(sender.isWindowFull());
    EXPECT_FALSE(sender.hasSendable());
    EXPECT_TRUE(sender.hasPending()); // so the send path takes no more messages from the outbox
    EXPECT_FALSE(next(sender, window));

    sender.acknowledge(start + 100); // a younger one does not open the window
    EXPECT_FALSE(next(sender, window));

    sender.markLost(start + 1, 1); // fragments to send again are not held back
    EXPECT_EQ(nextSequence(sender, window), static_cast<std::uint32_t>(start + 1));

    sender.acknowledge(start); // the oldest one: exactly one new fragment may go
    EXPECT_TRUE(sender.hasSendable());
    EXPECT_EQ(nextSequence(sender, window + 1), static_cast<std::uint32_t>(start + window));
    EXPECT_FALSE(next(sender, window + 2));

    sender.acknowledge(start + 1);
    sender.acknowledge(start + 2);
    EXPECT_EQ(nextSequence(sender, window + 3), static_cast<std::uint32_t>(start + window + 1));
    EXPECT_EQ(nextSequence(sender, window + 3), static_cast<std::uint32_t>(start + window + 2));
    EXPECT_FALSE(next(sender, window + 3));
}

INSTANTIATE_TEST_SUITE_P(ReliableSenderStartingAt, ReliableSenderWindowTest, ::testing::Values(0u, 0xFFFFFFFFu - 2000u));

} // namespace
} // namespace druvel::transport
