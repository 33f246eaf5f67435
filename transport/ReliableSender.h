#pragma once

#include "platform/Bytes.h"
#include "protocol/ChannelID.h"
#include "transport/ReliableFrameFlags.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <vector>

namespace druvel::transport {

// One fragment of a reliable message, as the sender keeps it until it is acknowledged.
struct ReliableFragment {
    // `lastPacketNumber` of a fragment that has not been sent yet.
    static constexpr std::uint64_t notSent = std::numeric_limits<std::uint64_t>::max();

    std::uint32_t sequence = 0;
    ReliableFrameFlags flags;
    Bytes payload;
    std::uint64_t lastPacketNumber = notSent; // the packet that carried it last

    bool operator==(const ReliableFragment&) const = default;
};

// The sending half of one reliable channel. Messages are cut into numbered fragments; the send path
// pulls them packet by packet as room allows; they are kept until a packet that carried them is
// acknowledged. Fragments whose packet is declared lost are sent again, oldest first, before anything
// new. Sequence numbers are 32-bit and wrap around.
//
// The sender keeps at most `maxFragmentsInFlight` sequence numbers between the oldest fragment still
// unacknowledged and the next new one: the receiver throws away fragments that run too far ahead of
// what it has delivered, yet acknowledges the packets that carried them, so a sender that ran that
// far ahead would lose them for good.
struct ReliableSender {
    // Bytes a reliable frame adds to its payload: type, channel, sequence, flags, length.
    static constexpr std::size_t frameOverhead = 9;
    // The largest fragment the send path cuts: 1200 bytes of frames, less a 48-byte acknowledgement,
    // less the frame overhead. A full fragment needs 1152 bytes of room.
    static constexpr std::size_t maxFragmentSize = 1143;
    // Sequence numbers in flight at most (see above). Well below what the receiver accepts ahead of
    // its next expected fragment (16383), so that even the oldest fragment sent again arrives within it.
    static constexpr std::uint32_t maxFragmentsInFlight = 4096;
    // Consumed unsent fragments are removed in bulk once at least this many have piled up in front.
    static constexpr std::int64_t compactionThreshold = 256;

    // A fragment handed to the send path. `payload` points into the sender and stays valid until the
    // sender is next changed: write it into the packet at once.
    struct Outgoing {
        std::uint32_t sequence = 0;
        ReliableFrameFlags flags;
        ByteView payload;
    };

    protocol::ChannelID channel = protocol::ChannelID::control;
    std::uint32_t nextSequence = 0; // of the next new fragment
    std::vector<ReliableFragment> unsent; // not sent yet, in sequence order, from unsentHead on
    std::int64_t unsentHead = 0;
    std::map<std::uint32_t, ReliableFragment> unacked; // sent, not acknowledged
    std::vector<std::uint32_t> retransmitQueue; // to send again, ascending in serial order, each once
    std::uint32_t retransmissions = 0; // fragments sent again so far (wraps)

    ReliableSender() = default;
    explicit ReliableSender(protocol::ChannelID channel) : channel(channel) {}

    // Cuts a message into fragments of at most `maxFragment` bytes (the last one shorter; an empty
    // message gives one empty fragment), flagged first and last, and queues them.
    void enqueue(ByteView message, std::size_t maxFragment = maxFragmentSize);

    // The next fragment for packet `packetNumber` when it fits into `room` bytes (payload plus frame
    // overhead): fragments to send again first, oldest first; then new ones while the in-flight limit
    // allows. Nothing when the next one does not fit (it keeps its place, and nothing behind it
    // overtakes it) or when there is nothing to send.
    std::optional<Outgoing> nextFragment(std::size_t room, std::uint64_t packetNumber);

    // Fragments wait to be sent (new or again). While this holds, the send path takes no further
    // message from the channel's outbox.
    bool hasPending() const;

    // Something can be sent right now: a fragment to send again, or a new one that the in-flight limit
    // lets through. False while the sender waits for acknowledgements (or holds nothing), so that a
    // caller never waits on a fragment that cannot leave.
    bool hasSendable() const;

    // The in-flight limit holds the next new fragment back until older ones are acknowledged.
    bool isWindowFull() const;

    // A packet that carried fragment `sequence` was acknowledged.
    void acknowledge(std::uint32_t sequence);

    // The packet `packetNumber` that carried fragment `sequence` was declared lost. Queued to be sent
    // again unless it was acknowledged meanwhile or has been sent again in a later packet.
    void markLost(std::uint32_t sequence, std::uint64_t packetNumber);

    bool operator==(const ReliableSender&) const = default;

private:
    bool unsentRemains() const { return unsentHead < static_cast<std::int64_t>(unsent.size()); }
};

} // namespace druvel::transport
