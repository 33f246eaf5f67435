#include "transport/SentPacketTracker.h"

#include "platform/Saturating.h"

#include <algorithm>

namespace druvel::transport {

namespace {

using platform::saturatingAdd;
using platform::saturatingMul;

} // namespace

void SentPacketTracker::record(SentPacket packet) { packets.push_back(std::move(packet)); }

SentPacketTracker::AckResult SentPacketTracker::onAck(std::uint64_t largest,
                                                      std::span<const PacketNumberRange> ranges, std::uint64_t now,
                                                      std::uint64_t nextPacketNumber) {
    AckResult result;
    if (largest >= nextPacketNumber) {
        // Taking it would move largestAcked past everything in flight and declare it all lost.
        result.acknowledgesUnsentPacket = true;
        return result;
    }

    const auto outstanding = packets.begin() + head;
    for (const PacketNumberRange& range : ranges) {
        auto entry = std::lower_bound(outstanding, packets.end(), range.lowerBound,
                                      [](const SentPacket& packet, std::uint64_t value) {
                                          return packet.packetNumber < value;
                                      });
        for (; entry != packets.end() && entry->packetNumber <= range.upperBound; ++entry) {
            if (entry->done) {
                continue;
            }
            entry->done = true;
            if (entry->packetNumber == largest) {
                result.rttSample = now > entry->sentTime ? now - entry->sentTime : 0;
            }
            result.newlyAcknowledged.push_back(*entry);
        }
    }
    // Ranges arrive newest first; hand the packets back in the order they were sent.
    std::sort(result.newlyAcknowledged.begin(), result.newlyAcknowledged.end(),
              [](const SentPacket& a, const SentPacket& b) { return a.packetNumber < b.packetNumber; });

    largestAcked = largestAcked ? std::max(*largestAcked, largest) : largest;

    if (!recentlyLost.empty()) {
        for (const PacketNumberRange& range : ranges) {
            const auto first = std::lower_bound(recentlyLost.begin(), recentlyLost.end(), range.lowerBound);
            const auto last = std::upper_bound(first, recentlyLost.end(), range.upperBound);
            for (auto lost = first; lost != last; ++lost) {
                // The packet was only reordered: widen the threshold to the distance it showed.
                const std::uint64_t behind = *largestAcked > *lost ? *largestAcked - *lost : 0;
                const std::uint64_t distance = saturatingAdd(behind, std::uint64_t{1});
                packetThreshold = std::min(std::max(packetThreshold, distance), maxPacketThreshold);
                spuriousLosses += 1;
            }
            recentlyLost.erase(first, last);
        }
    }

    if (!result.newlyAcknowledged.empty()) {
        consecutiveTimeouts = 0;
    }
    compact();
    return result;
}

std::vector<SentPacket> SentPacketTracker::detectLosses(std::uint64_t now, std::uint64_t smoothedRTT,
                                                        std::uint64_t rttVariance,
                                                        std::uint64_t elicitingAllowance,
                                                        std::uint64_t dataAllowance) {
    std::vector<SentPacket> lost;
    const std::uint64_t timeout = lossTimeout(smoothedRTT, rttVariance);
    bool timedOut = false;
    for (auto entry = packets.begin() + head; entry != packets.end(); ++entry) {
        if (entry->done) {
            continue;
        }
        const bool byThreshold = largestAcked && *largestAcked >= entry->packetNumber &&
                                 *largestAcked - entry->packetNumber >= packetThreshold;
        if (!byThreshold && now < deadline(*entry, timeout, elicitingAllowance, dataAllowance)) {
            continue;
        }
        entry->done = true;
        if (byThreshold) {
            rememberLost(entry->packetNumber);
        } else {
            timedOut = true;
        }
        lost.push_back(*entry);
    }
    if (timedOut) {
        consecutiveTimeouts += 1;
    }
    compact();
    return lost;
}

std::optional<std::uint64_t> SentPacketTracker::nextLossDeadline(std::uint64_t smoothedRTT,
                                                                 std::uint64_t rttVariance,
                                                                 std::uint64_t elicitingAllowance,
                                                                 std::uint64_t dataAllowance) const {
    const std::uint64_t timeout = lossTimeout(smoothedRTT, rttVariance);
    std::optional<std::uint64_t> eliciting;
    std::optional<std::uint64_t> other;
    for (auto entry = packets.begin() + head; entry != packets.end() && !(eliciting && other); ++entry) {
        if (entry->done) {
            continue;
        }
        std::optional<std::uint64_t>& slot = entry->ackEliciting ? eliciting : other;
        if (!slot) {
            slot = deadline(*entry, timeout, elicitingAllowance, dataAllowance);
        }
    }
    if (eliciting && other) {
        return std::min(*eliciting, *other);
    }
    return eliciting ? eliciting : other;
}

std::uint64_t SentPacketTracker::lossTimeout(std::uint64_t smoothedRTT, std::uint64_t rttVariance) const {
    const std::uint64_t base =
        std::max(saturatingAdd(smoothedRTT, saturatingMul(rttVariance, std::uint64_t{4})), minLossTimeout);
    const std::int64_t exponent = std::clamp<std::int64_t>(consecutiveTimeouts, 0, maxBackoffExponent);
    return saturatingMul(base, std::uint64_t{1} << exponent);
}

std::uint64_t SentPacketTracker::deadline(const SentPacket& packet, std::uint64_t timeout,
                                          std::uint64_t elicitingAllowance, std::uint64_t dataAllowance) const {
    const std::uint64_t allowance = packet.ackEliciting ? elicitingAllowance : dataAllowance;
    return saturatingAdd(saturatingAdd(packet.sentTime, timeout), allowance);
}

void SentPacketTracker::rememberLost(std::uint64_t packetNumber) {
    if (recentlyLost.empty() || packetNumber >= recentlyLost.back()) {
        recentlyLost.push_back(packetNumber);
    } else {
        recentlyLost.insert(std::lower_bound(recentlyLost.begin(), recentlyLost.end(), packetNumber), packetNumber);
    }
    if (recentlyLost.size() > recentlyLostLimit) {
        recentlyLost.erase(recentlyLost.begin(), recentlyLost.end() - static_cast<std::ptrdiff_t>(recentlyLostKeep));
    }
}

void SentPacketTracker::compact() {
    while (head < static_cast<std::int64_t>(packets.size()) && packets[static_cast<std::size_t>(head)].done) {
        head += 1;
    }
    if (head > compactionThreshold && static_cast<std::int64_t>(packets.size()) < 2 * head) {
        packets.erase(packets.begin(), packets.begin() + head);
        head = 0;
    }
}

} // namespace druvel::transport
