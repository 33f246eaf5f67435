#pragma once

// What the benchmark files share: the fixed sizes of the raw baselines, a random key, and the table
// of which measurement is compared with which baseline.

#include "platform/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace druvel::bench {

// A full data datagram: 16 bytes of header, 1200 of frames, 16 of tag.
constexpr std::size_t datagramSize = 1232;
constexpr std::size_t framesSize = 1200;
constexpr std::size_t headerSize = 16;

// One line of the closing table: `measured` against `baseline` times `baselineCount` (for example a
// 100 KB video frame against sealing the 90 packets it takes).
struct Comparison {
    std::string measured;
    std::string baseline;
    double baselineCount = 1;
    std::string note;
};

// Registered by the benchmark files at static initialisation, read by main.
std::vector<Comparison>& comparisons();
bool addComparison(Comparison comparison);

// 32 random bytes (libsodium initialised on first use).
Bytes randomKey();

} // namespace druvel::bench
