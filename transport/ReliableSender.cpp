#include "transport/ReliableSender.h"

#include "platform/Serial.h"

#include <algorithm>
#include <cassert>

namespace druvel::transport {

namespace {

// a comes before b in 32-bit serial order.
bool comesBefore(std::uint32_t a, std::uint32_t b) {
    return platform::serialDistance(a, b) < 0;
}

} // namespace

void ReliableSender::enqueue(ByteView message, std::size_t maxFragment) {
    assert(maxFragment > 0);
    const std::size_t m = std::max<std::size_t>(maxFragment, 1);

    std::size_t offset = 0;
    do {
        const std::size_t length = std::min(m, message.size() - offset);
        ReliableFragment fragment;
        fragment.sequence = nextSequence;
        nextSequence = platform::serialNext(nextSequence);
        if (offset == 0) {
            fragment.flags |= ReliableFrameFlags::firstFragment;
        }
        if (offset + length == message.size()) {
            fragment.flags |= ReliableFrameFlags::lastFragment;
        }
        fragment.payload.assign(message.begin() + static_cast<std::ptrdiff_t>(offset),
                                message.begin() + static_cast<std::ptrdiff_t>(offset + length));
        fragment.lastPacketNumber = ReliableFragment::notSent;
        unsent.push_back(std::move(fragment));
        offset += length;
    } while (offset < message.size());
}

std::optional<ReliableSender::Outgoing> ReliableSender::nextFragment(std::size_t room, std::uint64_t packetNumber) {
    // Fragments to send again go first, oldest first.
    while (!retransmitQueue.empty()) {
        const std::uint32_t sequence = retransmitQueue.front();
        const auto it = unacked.find(sequence);
        if (it == unacked.end()) {
            retransmitQueue.erase(retransmitQueue.begin()); // acknowledged meanwhile
            continue;
        }
        ReliableFragment& fragment = it->second;
        if (fragment.payload.size() + frameOverhead > room) {
            return std::nullopt; // keeps its place; nothing new overtakes it
        }
        retransmitQueue.erase(retransmitQueue.begin());
        fragment.lastPacketNumber = packetNumber;
        ++retransmissions;
        return Outgoing{fragment.sequence, fragment.flags, fragment.payload};
    }

    if (!unsentRemains() || isWindowFull()) {
        return std::nullopt;
    }
    const std::int64_t index = unsentHead;
    ReliableFragment& next = unsent[static_cast<std::size_t>(index)];
    if (next.payload.size() + frameOverhead > room) {
        return std::nullopt;
    }
    ReliableFragment fragment = std::move(next);
    fragment.lastPacketNumber = packetNumber;
    unsentHead = index + 1;
    if (index >= compactionThreshold && static_cast<std::int64_t>(unsent.size()) < 2 * unsentHead) {
        unsent.erase(unsent.begin(), unsent.begin() + unsentHead);
        unsentHead = 0;
    }
    const auto [it, inserted] = unacked.insert_or_assign(fragment.sequence, std::move(fragment));
    (void)inserted;
    return Outgoing{it->second.sequence, it->second.flags, it->second.payload};
}

bool ReliableSender::hasPending() const {
    return unsentRemains() || !retransmitQueue.empty();
}

bool ReliableSender::isWindowFull() const {
    if (!unsentRemains()) {
        return false;
    }
    // Every unacknowledged fragment lies at most maxFragmentsInFlight sequence numbers behind the next
    // new one (the limit below never lets it grow further), so the window is full exactly when the
    // fragment that far behind is still unacknowledged.
    const std::uint32_t next = unsent[static_cast<std::size_t>(unsentHead)].sequence;
    return unacked.contains(static_cast<std::uint32_t>(next - maxFragmentsInFlight));
}

bool ReliableSender::hasSendable() const {
    const bool retransmitWaiting = std::any_of(retransmitQueue.begin(), retransmitQueue.end(),
                                               [this](std::uint32_t sequence) { return unacked.contains(sequence); });
    return retransmitWaiting || (unsentRemains() && !isWindowFull());
}

void ReliableSender::acknowledge(std::uint32_t sequence) {
    unacked.erase(sequence);
}

void ReliableSender::markLost(std::uint32_t sequence, std::uint64_t packetNumber) {
    const auto it = unacked.find(sequence);
    if (it == unacked.end() || it->second.lastPacketNumber != packetNumber) {
        return; // acknowledged, or sent again since that packet
    }
    const auto position = std::lower_bound(retransmitQueue.begin(), retransmitQueue.end(), sequence, comesBefore);
    if (position != retransmitQueue.end() && *position == sequence) {
        return;
    }
    retransmitQueue.insert(position, sequence);
}

} // namespace druvel::transport
