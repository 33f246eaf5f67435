#pragma once

#include <cstdint>

namespace druvel::protocol {

// A clock that never goes backwards, in microseconds. The zero point is the implementation's own
// (boot-relative) and means nothing across processes or machines.
class MonotonicClock {
public:
    virtual ~MonotonicClock() = default;
    virtual std::uint64_t now() = 0;
};

} // namespace druvel::protocol
