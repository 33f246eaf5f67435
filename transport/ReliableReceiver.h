#pragma once

#include "platform/Bytes.h"
#include "protocol/ChannelID.h"
#include "transport/ReliableFrameFlags.h"
#include "transport/ReliableSender.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace druvel::transport {

// The receiving half of one reliable channel. Fragments are put back into sequence (32-bit, wrapping),
// joined into messages by their first and last flags, and complete messages handed on exactly once and
// in order. Fragments that arrive ahead of the next expected one wait in a buffer.
//
// The buffer is limited in bytes. A fragment that would overfill it is not taken, and the caller is
// told so: the peer is sending far more than any sound sender keeps in flight, and the session must
// end with a protocol error. (Dropping the fragment and carrying on would acknowledge its packet while
// its data is gone, and the channel would stall for good.)
struct ReliableReceiver {
    // Fragments further ahead of the next expected one than this are discarded.
    static constexpr std::uint32_t maxSequenceAhead = 16383;
    // A joined message may hold at most this many bytes (a little above the largest message a sender
    // queues, 262144 bytes).
    static constexpr std::size_t maxMessageSize = 263168;
    // Payload bytes buffered ahead of the next expected fragment at most, per channel.
    static constexpr std::size_t maxBufferedBytes = 8 * 1024 * 1024;

    // A sender that keeps to its in-flight limit never makes a receiver buffer more than that many full
    // fragments, so it never reaches the byte limit.
    static_assert(std::size_t{ReliableSender::maxFragmentsInFlight} * ReliableSender::maxFragmentSize <
                  maxBufferedBytes);
    static_assert(ReliableSender::maxFragmentsInFlight <= maxSequenceAhead);

    struct BufferedFragment {
        ReliableFrameFlags flags;
        Bytes payload;

        bool operator==(const BufferedFragment&) const = default;
    };

    struct ReceiveResult {
        std::vector<Bytes> messages; // completed by this fragment, in order (often none)
        // The fragment would have overfilled the buffer and was not taken: end the session with a
        // protocol error. No message is completed in that case.
        bool bufferLimitExceeded = false;

        bool operator==(const ReceiveResult&) const = default;
    };

    protocol::ChannelID channel = protocol::ChannelID::control;
    std::uint32_t nextExpected = 0; // sequence of the next fragment to deliver
    std::map<std::uint32_t, BufferedFragment> buffer; // arrived ahead of nextExpected
    std::size_t bufferedBytes = 0; // payload bytes in `buffer`
    Bytes assembling; // the message being joined
    bool isAssembling = false; // a first fragment was seen and its message is not complete
    std::uint32_t duplicates = 0; // fragments refused as already delivered or already buffered
    std::uint32_t protocolErrors = 0; // fragments out of first/last order, messages dropped for size

    ReliableReceiver() = default;
    explicit ReliableReceiver(protocol::ChannelID channel) : channel(channel) {}

    // Takes one fragment and returns the messages it completes.
    ReceiveResult receive(std::uint32_t sequence, ReliableFrameFlags flags, Bytes payload);

    bool operator==(const ReliableReceiver&) const = default;

private:
    // Joins the next fragment in sequence into the message being assembled; appends the message to
    // `completed` when this fragment ends it.
    void assemble(ReliableFrameFlags flags, const Bytes& payload, std::vector<Bytes>& completed);
};

} // namespace druvel::transport
