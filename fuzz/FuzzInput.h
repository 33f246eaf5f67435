#pragma once

// Helpers the fuzz targets share: a check that stops the run, and a reader that turns the fuzzer's
// bytes into a script of choices (reading past the end gives zeros and empty views).

#include "platform/Bytes.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace druvel::fuzzing {

inline void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

struct Input {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position = 0;

    bool atEnd() const { return position >= size; }
    std::uint8_t byte() { return atEnd() ? 0 : data[position++]; }
    std::uint16_t u16() { return static_cast<std::uint16_t>(byte() | (byte() << 8)); }
    ByteView take(std::size_t count) {
        const std::size_t available = size - std::min(position, size);
        const std::size_t n = std::min(count, available);
        const ByteView view(data + position, n);
        position += n;
        return view;
    }
};

} // namespace druvel::fuzzing
