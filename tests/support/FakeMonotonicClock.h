#pragma once

#include "protocol/MonotonicClock.h"

#include <atomic>
#include <cstdint>

namespace druvel::testsupport {

// A monotonic clock that stands still until the test moves it.
class FakeMonotonicClock final : public protocol::MonotonicClock {
public:
    explicit FakeMonotonicClock(std::uint64_t startMicroseconds = 0) : now_(startMicroseconds) {}

    std::uint64_t now() override {
        reads_.fetch_add(1);
        return now_.load();
    }

    void set(std::uint64_t microseconds) { now_.store(microseconds); }
    void advance(std::uint64_t microseconds) { now_.fetch_add(microseconds); }

    // How often now() was called.
    std::uint64_t reads() const { return reads_.load(); }

private:
    std::atomic<std::uint64_t> now_;
    std::atomic<std::uint64_t> reads_{0};
};

} // namespace druvel::testsupport
