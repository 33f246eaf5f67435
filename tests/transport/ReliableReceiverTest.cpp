#include "transport/ReliableReceiver.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace druvel::transport {
namespace {

using protocol::ChannelID;
using Messages = std::vector<Bytes>;

constexpr ReliableFrameFlags none{};
constexpr ReliableFrameFlags first = ReliableFrameFlags::firstFragment;
constexpr ReliableFrameFlags last = ReliableFrameFlags::lastFragment;
constexpr ReliableFrameFlags only = ReliableFrameFlags::firstFragment | ReliableFrameFlags::lastFragment;

Bytes tagged(std::uint32_t tag, std::size_t size = 4) {
    Bytes bytes(size, static_cast<std::uint8_t>(tag * 7));
    for (std::size_t i = 0; i < 4 && i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(tag >> (8 * i));
    }
    return bytes;
}

class ReliableReceiverTest : public ::testing::Test {
protected:
    ReliableReceiver receiver{ChannelID::control};

    Messages receive(std::uint32_t sequence, ReliableFrameFlags flags, Bytes payload) {
        const auto result = receiver.receive(sequence, flags, std::move(payload));
        EXPECT_FALSE(result.bufferLimitExceeded);
        return result.messages;
    }
    // A one-fragment message whose bytes name its sequence.
    Messages receiveWhole(std::uint32_t sequence) { return receive(sequence, only, tagged(sequence)); }
};

TEST_F(ReliableReceiverTest, FragmentsAreDeliveredOnceAndInOrderWhateverOrderTheyArriveIn) {
    receiver.nextExpected = 10;

    EXPECT_EQ(receiveWhole(9), Messages{});
    EXPECT_EQ(receiver.duplicates, 1u);

    EXPECT_EQ(receiveWhole(12), Messages{});
    EXPECT_EQ(receiveWhole(12), Messages{});
    EXPECT_EQ(receiver.duplicates, 2u);
    EXPECT_EQ(receiver.bufferedBytes, 4u);

    EXPECT_EQ(receiveWhole(10), Messages{tagged(10)});
    EXPECT_EQ(receiveWhole(11), (Messages{tagged(11), tagged(12)}));
    EXPECT_EQ(receiver.nextExpected, 13u);
    EXPECT_TRUE(receiver.buffer.empty());
    EXPECT_EQ(receiver.bufferedBytes, 0u);

    EXPECT_EQ(receiveWhole(11), Messages{});
    EXPECT_EQ(receiver.duplicates, 3u);
    EXPECT_EQ(receiver.protocolErrors, 0u);
}

TEST_F(ReliableReceiverTest, FragmentsTooFarAheadAreDiscardedWithoutACount) {
    receiver.nextExpected = 10;
    EXPECT_EQ(receiveWhole(10 + 16384), Messages{});
    EXPECT_FALSE(receiver.buffer.contains(10 + 16384));
    EXPECT_EQ(receiveWhole(10 + 16383), Messages{});
    EXPECT_TRUE(receiver.buffer.contains(10 + 16383));
    EXPECT_EQ(receiveWhole(0x8000000A), Messages{}); // half the sequence space away reads as old
    EXPECT_EQ(receiver.duplicates, 1u);
    EXPECT_EQ(receiver.protocolErrors, 0u);
    EXPECT_EQ(receiver.buffer.size(), 1u);
}

TEST_F(ReliableReceiverTest, SequenceNumbersWrapAround) {
    receiver.nextExpected = 0xFFFFFFFF;
    EXPECT_EQ(receiveWhole(0), Messages{});
    EXPECT_EQ(receiveWhole(0xFFFFFFFF), (Messages{tagged(0xFFFFFFFF), tagged(0)}));
    EXPECT_EQ(receiver.nextExpected, 1u);

    // A message cut across the wrap.
    receiver.nextExpected = 0xFFFFFFFE;
    EXPECT_EQ(receive(0, last, Bytes{3}), Messages{});
    EXPECT_EQ(receive(0xFFFFFFFF, none, Bytes{2}), Messages{});
    EXPECT_EQ(receive(0xFFFFFFFE, first, Bytes{1}), Messages{Bytes({1, 2, 3})});
    EXPECT_EQ(receiver.duplicates, 0u);
}

TEST_F(ReliableReceiverTest, FragmentsOutOfFirstAndLastOrderAreCountedAndSkipped) {
    // A continuation with no message begun: dropped.
    EXPECT_EQ(receive(0, none, Bytes{9}), Messages{});
    EXPECT_EQ(receive(1, last, Bytes{9}), Messages{});
    EXPECT_EQ(receiver.protocolErrors, 2u);

    // A first fragment in the middle of a message: the unfinished one is dropped and the new one
    // is joined from scratch.
    EXPECT_EQ(receive(2, first, Bytes{1}), Messages{});
    EXPECT_EQ(receive(3, first, Bytes{2}), Messages{});
    EXPECT_EQ(receiver.protocolErrors, 3u);
    EXPECT_EQ(receive(4, last, Bytes{3}), Messages{Bytes({2, 3})});
    EXPECT_FALSE(receiver.isAssembling);

    // Flag bits without a meaning are ignored.
    EXPECT_EQ(receive(5, ReliableFrameFlags{0xF3}, Bytes{4}), Messages{Bytes{4}});
    EXPECT_EQ(receiver.protocolErrors, 3u);
}

TEST_F(ReliableReceiverTest, MessagesUpToTheSizeLimitAreJoinedAndLargerOnesDropped) {
    constexpr std::size_t limit = ReliableReceiver::maxMessageSize;
    constexpr std::size_t piece = 1143;
    // Sends a message of `size` bytes from `sequence` on, in order; returns what was delivered.
    const auto sendMessage = [&](std::uint32_t& sequence, std::size_t size) {
        Messages delivered;
        for (std::size_t offset = 0; offset < size || offset == 0; offset += piece) {
            const std::size_t length = std::min(piece, size - offset);
            ReliableFrameFlags flags;
            if (offset == 0) {
                flags |= first;
            }
            if (offset + length == size) {
                flags |= last;
            }
            for (Bytes& message : receive(sequence++, flags, Bytes(length, static_cast<std::uint8_t>(offset)))) {
                delivered.push_back(std::move(message));
            }
        }
        return delivered;
    };

    std::uint32_t sequence = 0;
    const Messages atLimit = sendMessage(sequence, limit);
    ASSERT_EQ(atLimit.size(), 1u);
    EXPECT_EQ(atLimit[0].size(), limit);
    EXPECT_EQ(receiver.protocolErrors, 0u);

    // One byte more: the last of its 231 fragments overflows the limit and the message is dropped.
    const Messages overLimit = sendMessage(sequence, limit + 1);
    EXPECT_TRUE(overLimit.empty());
    EXPECT_EQ(receiver.protocolErrors, 1u);
    EXPECT_FALSE(receiver.isAssembling);

    // Overflowing early: every fragment after the one that overflowed counts until the next first one.
    const std::uint32_t start = sequence;
    EXPECT_EQ(receive(sequence++, first, Bytes(limit - 10, 1)), Messages{});
    EXPECT_EQ(receive(sequence++, none, Bytes(11, 2)), Messages{});
    EXPECT_EQ(receiver.protocolErrors, 2u);
    EXPECT_EQ(receive(sequence++, none, Bytes(5, 3)), Messages{});
    EXPECT_EQ(receive(sequence++, last, Bytes(5, 4)), Messages{});
    EXPECT_EQ(receiver.protocolErrors, 4u);
    EXPECT_EQ(sequence - start, 4u);

    EXPECT_EQ(sendMessage(sequence, 10), Messages{Bytes(10, 0)});
    EXPECT_EQ(receiver.protocolErrors, 4u);
}

TEST_F(ReliableReceiverTest, ABufferThatWouldOverflowRefusesTheFragmentAndSaysSo) {
    constexpr std::size_t cap = ReliableReceiver::maxBufferedBytes;
    constexpr std::size_t big = 65535; // the largest payload a frame can carry
    static_assert(cap / big == 128);

    // Fill the buffer to exactly its limit with fragments 1..129 (0 is missing).
    std::uint32_t sequence = 1;
    for (; sequence <= 128; ++sequence) {
        ASSERT_EQ(receive(sequence, only, Bytes(big, static_cast<std::uint8_t>(sequence))), Messages{});
    }
    ASSERT_EQ(receive(sequence++, only, Bytes(cap - 128 * big, 0xAA)), Messages{});
    EXPECT_EQ(receiver.bufferedBytes, cap);

    const ReliableReceiver before = receiver;
    const auto refused = receiver.receive(sequence, only, Bytes{1});
    EXPECT_EQ(refused, (ReliableReceiver::ReceiveResult{.messages = {}, .bufferLimitExceeded = true}));
    EXPECT_EQ(receiver, before) << "the refused fragment leaves no trace";

    // Fragments that need no buffering still go through: the missing one releases everything.
    const Messages released = receive(0, only, Bytes{0});
    ASSERT_EQ(released.size(), 130u);
    EXPECT_EQ(released[1], Bytes(big, 1));
    EXPECT_EQ(released[129], Bytes(cap - 128 * big, 0xAA));
    EXPECT_EQ(receiver.bufferedBytes, 0u);
    EXPECT_EQ(receiver.nextExpected, 130u);
    EXPECT_EQ(receiveWhole(131), Messages{});
    EXPECT_EQ(receiver.bufferedBytes, 4u);
}

} // namespace
} // namespace druvel::transport
