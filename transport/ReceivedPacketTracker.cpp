#include "transport/ReceivedPacketTracker.h"

#include "platform/Bytes.h"
#include "platform/Saturating.h"
#include "transport/PacketCodec.h"

#include <algorithm>
#include <limits>

namespace druvel::transport {

void ReceivedPacketTracker::insert(std::uint64_t packetNumber) {
    const std::uint64_t n = packetNumber;
    if (ranges.empty()) {
        ranges.push_back({n, n});
        return;
    }
    PacketNumberRange& highest = ranges.back();
    if (n > highest.upperBound) {
        if (n - highest.upperBound == 1) {
            highest.upperBound = n;
            return;
        }
        ranges.push_back({n, n});
    } else {
        const auto next = std::lower_bound(ranges.begin(), ranges.end(), n,
                                           [](const PacketNumberRange& range, std::uint64_t value) {
                                               return range.upperBound < value;
                                           });
        if (next->lowerBound <= n) {
            return; // already received
        }
        const bool joinsNext = next->lowerBound - n == 1;
        const bool joinsPrevious = next != ranges.begin() && n - std::prev(next)->upperBound == 1;
        if (joinsNext && joinsPrevious) {
            std::prev(next)->upperBound = next->upperBound;
            ranges.erase(next);
            return;
        }
        if (joinsPrevious) {
            std::prev(next)->upperBound = n;
            return;
        }
        if (joinsNext) {
            next->lowerBound = n;
            return;
        }
        ranges.insert(next, {n, n});
    }
    if (ranges.size() > maxRanges) {
        ranges.erase(ranges.begin(), ranges.end() - maxRanges);
    }
}

void ReceivedPacketTracker::noteReceived(std::uint64_t packetNumber, std::uint64_t now, PacketClass packetClass,
                                         const TransportConfiguration& configuration) {
    using platform::saturatingAdd;

    const std::uint64_t expected = largest ? saturatingAdd(*largest, std::uint64_t{1}) : 0;
    insert(packetNumber);
    if (!largest || packetNumber > *largest) {
        largest = packetNumber;
        largestReceiveTime = now;
    }

    const auto deadlineAtMost = [this](std::uint64_t deadline) {
        ackDeadline = ackDeadline ? std::min(*ackDeadline, deadline) : deadline;
    };
    switch (packetClass) {
    case PacketClass::ackEliciting:
        anySinceAck = true;
        elicitingSinceAck += 1;
        // A second packet waiting, or a gap or reordering the sender should learn about: at once.
        if (elicitingSinceAck > 1 || packetNumber != expected) {
            ackDeadline = now;
        } else {
            deadlineAtMost(saturatingAdd(now, configuration.ackDelayEliciting));
        }
        break;
    case PacketClass::dataOnly:
        anySinceAck = true;
        dataSinceAck += 1;
        if (dataSinceAck >= configuration.ackDataPacketThreshold) {
            ackDeadline = now;
        } else {
            deadlineAtMost(saturatingAdd(now, configuration.ackDelayData));
        }
        break;
    case PacketClass::none:
        break;
    }
}

bool ReceivedPacketTracker::ackDue(std::uint64_t now) const {
    return largest && (anySinceAck || (ackDeadline && now >= *ackDeadline));
}

std::optional<AckFrame> ReceivedPacketTracker::makeAckFrame(std::uint64_t now, std::size_t sizeLimit) {
    if (!largest) {
        return std::nullopt;
    }
    AckFrame frame;
    frame.largestAcknowledged = *largest;
    const std::uint64_t delay = now > largestReceiveTime ? now - largestReceiveTime : 0;
    frame.ackDelayMicroseconds =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(delay, std::numeric_limits<std::uint32_t>::max()));
    const std::size_t count = std::min(ranges.size(), maxAckFrameRanges);
    frame.ranges.assign(ranges.rbegin(), ranges.rbegin() + static_cast<std::ptrdiff_t>(count));

    Bytes encoded;
    const auto encodedSize = [&] {
        encoded.clear();
        PacketCodec::encodeAck(frame, encoded);
        return encoded.size();
    };
    while (encodedSize() > sizeLimit) {
        if (frame.ranges.size() <= 1) {
            return std::nullopt;
        }
        frame.ranges.pop_back();
    }

    ackDeadline.reset();
    elicitingSinceAck = 0;
    dataSinceAck = 0;
    anySinceAck = false;
    return frame;
}

} // namespace druvel::transport
