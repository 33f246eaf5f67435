#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace druvel::transport {

// Which received packet numbers may still be accepted: anything above the highest number seen, and
// within the 2048 numbers below it only those not seen yet. Ask `isFresh` before opening a packet and
// `insert` only once it has authenticated, so that a forged packet never moves the window.
struct ReplayWindow {
    static constexpr std::uint64_t size = 2048;
    static constexpr std::size_t wordCount = size / 64;

    struct BitPosition {
        std::size_t word;
        std::uint64_t mask;
        bool operator==(const BitPosition&) const = default;
    };

    // A ring of 2048 bits: packet number n lives at bit n mod 64 of word (n / 64) mod 32.
    std::array<std::uint64_t, wordCount> bits{};
    std::optional<std::uint64_t> highest;

    static constexpr BitPosition bitPosition(std::uint64_t packetNumber) {
        return {static_cast<std::size_t>((packetNumber / 64) % wordCount),
                std::uint64_t{1} << (packetNumber % 64)};
    }

    bool isFresh(std::uint64_t packetNumber) const;

    // Records an authenticated packet; false when it is a repeat or too old to tell.
    bool insert(std::uint64_t packetNumber);

    bool operator==(const ReplayWindow&) const = default;
};

} // namespace druvel::transport
