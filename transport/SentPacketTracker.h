#pragma once

#include "transport/PacketNumberRange.h"
#include "transport/ReliableRef.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace druvel::transport {

// One tracked packet sent.
struct SentPacket {
    std::uint64_t packetNumber = 0;
    std::uint64_t sentTime = 0;
    std::int64_t size = 0; // bytes of the whole datagram
    bool ackEliciting = false;
    std::vector<ReliableRef> reliable; // the reliable fragments it carried
    bool done = false; // acknowledged or declared lost

    bool operator==(const SentPacket&) const = default;
};

// Which sent packets are acknowledged or lost, and when to look again. A packet is lost when a
// packet sent `packetThreshold` numbers after it is acknowledged, or when it stays unacknowledged past
// its deadline (a multiple of the round-trip time that doubles with every pass that had to use it).
// Threshold losses that turn out to be mere reordering raise the threshold.
struct SentPacketTracker {
    static constexpr std::uint64_t initialPacketThreshold = 3;
    static constexpr std::uint64_t maxPacketThreshold = 256;
    // Least loss timeout before backoff, in µs.
    static constexpr std::uint64_t minLossTimeout = 10000;
    // Deadline backoff doubles per consecutive timeout up to 2^6.
    static constexpr std::int64_t maxBackoffExponent = 6;
    // `recentlyLost` is cut down to the newest `recentlyLostKeep` when it outgrows `recentlyLostLimit`.
    static constexpr std::size_t recentlyLostLimit = 4096;
    static constexpr std::size_t recentlyLostKeep = 2048;
    // Finished entries are removed in bulk once more than this many have piled up at the front.
    static constexpr std::int64_t compactionThreshold = 1024;

    struct AckResult {
        // The frame claimed a packet number that was never sent. It was ignored: nothing changed,
        // nothing is acknowledged and nothing will be declared lost because of it. The caller counts it.
        bool acknowledgesUnsentPacket = false;
        std::vector<SentPacket> newlyAcknowledged; // in send order
        std::optional<std::uint64_t> rttSample; // when the frame's largest packet was newly acknowledged

        bool operator==(const AckResult&) const = default;
    };

    std::vector<SentPacket> packets; // in send order, so ascending packet numbers
    std::int64_t head = 0; // entries before it are done
    std::optional<std::uint64_t> largestAcked;
    std::int64_t consecutiveTimeouts = 0; // passes in a row that declared a loss by deadline
    std::uint64_t packetThreshold = initialPacketThreshold;
    std::vector<std::uint64_t> recentlyLost; // sorted; threshold losses kept to spot spurious ones
    std::uint64_t spuriousLosses = 0;

    void record(SentPacket packet);

    // Processes an acknowledgement frame. `nextPacketNumber` is the first packet number this side
    // has not sent yet; a frame whose largest number is at or above it is refused.
    AckResult onAck(std::uint64_t largest, std::span<const PacketNumberRange> ranges, std::uint64_t now,
                    std::uint64_t nextPacketNumber);

    // Declares lost, in send order, what the threshold or the deadlines say is lost. The allowances
    // are added to the deadline of ack-eliciting and of other packets (the peer's ack delays).
    std::vector<SentPacket> detectLosses(std::uint64_t now, std::uint64_t smoothedRTT, std::uint64_t rttVariance,
                                         std::uint64_t elicitingAllowance, std::uint64_t dataAllowance);

    // The earliest deadline of the oldest outstanding ack-eliciting and other packet; none when
    // nothing is outstanding.
    std::optional<std::uint64_t> nextLossDeadline(std::uint64_t smoothedRTT, std::uint64_t rttVariance,
                                                  std::uint64_t elicitingAllowance,
                                                  std::uint64_t dataAllowance) const;

    bool operator==(const SentPacketTracker&) const = default;

private:
    std::uint64_t deadline(const SentPacket& packet, std::uint64_t timeout, std::uint64_t elicitingAllowance,
                           std::uint64_t dataAllowance) const;
    std::uint64_t lossTimeout(std::uint64_t smoothedRTT, std::uint64_t rttVariance) const;
    void rememberLost(std::uint64_t packetNumber);
    void compact();
};

} // namespace druvel::transport
