#include "transport/ReplayWindow.h"

namespace druvel::transport {

namespace {

constexpr std::uint64_t maxDistance = ReplayWindow::size - 1;

} // namespace

bool ReplayWindow::isFresh(std::uint64_t packetNumber) const {
    if (!highest || packetNumber > *highest) {
        return true;
    }
    if (*highest - packetNumber > maxDistance) {
        return false;
    }
    const BitPosition position = bitPosition(packetNumber);
    return (bits[position.word] & position.mask) == 0;
}

bool ReplayWindow::insert(std::uint64_t packetNumber) {
    if (!highest) {
        highest = packetNumber;
    } else if (packetNumber > *highest) {
        const std::uint64_t advance = packetNumber - *highest;
        if (advance < size) {
            // Positions highest+1 .. n held numbers 2048 below them, now out of the window.
            for (std::uint64_t step = 1; step <= advance; ++step) {
                const BitPosition position = bitPosition(*highest + step);
                bits[position.word] &= ~position.mask;
            }
        } else {
            bits.fill(0);
        }
        highest = packetNumber;
    } else {
        const BitPosition position = bitPosition(packetNumber);
        if (*highest - packetNumber > maxDistance || (bits[position.word] & position.mask) != 0) {
            return false;
        }
    }
    const BitPosition position = bitPosition(packetNumber);
    bits[position.word] |= position.mask;
    return true;
}

} // namespace druvel::transport
