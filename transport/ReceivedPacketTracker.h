#pragma once

#include "transport/AckFrame.h"
#include "transport/PacketNumberRange.h"
#include "transport/TransportConfiguration.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace druvel::transport {

// Which received packets to acknowledge, and when. Keeps the received packet numbers as ranges (the
// newest 64) and schedules acknowledgements: promptly for packets that ask for one, after a longer
// delay for packets that carry only data, never for packets that carry neither.
struct ReceivedPacketTracker {
    // Ranges kept; older ones are forgotten first.
    static constexpr std::size_t maxRanges = 64;
    // Ranges one acknowledgement carries at most (fewer when they do not fit its size limit).
    static constexpr std::size_t maxAckFrameRanges = 32;

    // What a received packet asks for: the strongest class among its frames.
    enum class PacketClass { ackEliciting, dataOnly, none };

    // Sorted ascending, disjoint and never adjacent.
    std::vector<PacketNumberRange> ranges;
    std::optional<std::uint64_t> largest; // highest packet number received
    std::uint64_t largestReceiveTime = 0; // when `largest` arrived
    std::int64_t elicitingSinceAck = 0; // ack-eliciting packets since the last acknowledgement sent
    std::int64_t dataSinceAck = 0; // data-only packets since then
    bool anySinceAck = false; // something since then needs acknowledging
    std::optional<std::uint64_t> ackDeadline; // when an acknowledgement must go out at the latest

    // Adds a received packet number to the ranges (does not touch `largest`).
    void insert(std::uint64_t packetNumber);

    // Records an authenticated packet and schedules its acknowledgement.
    void noteReceived(std::uint64_t packetNumber, std::uint64_t now, PacketClass packetClass,
                      const TransportConfiguration& configuration);

    // True when a packet sent now should carry an acknowledgement: something new was received, or the
    // deadline has been reached; never before any packet was received.
    bool ackDue(std::uint64_t now) const;

    // The acknowledgement to send now: the newest ranges (at most 32, newest first) that fit within
    // `sizeLimit` encoded bytes, dropping the oldest first. Returning a frame resets the scheduling
    // state; when not even one range fits, returns nothing and changes nothing. The ranges stay:
    // they leave only through the 64-range limit.
    std::optional<AckFrame> makeAckFrame(std::uint64_t now, std::size_t sizeLimit);

    bool operator==(const ReceivedPacketTracker&) const = default;
};

} // namespace druvel::transport
