#pragma once

#include "platform/SerialQueue.h"
#include "tests/support/FakeMonotonicClock.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace druvel::testsupport {

// Serial queues on virtual time, for deterministic tests. Every queue made here shares one clock
// (microseconds, starting far from zero so that code which treats 0 as "never" is exercised) and
// one timeline: work runs only when the test calls runUntilIdle, advance or advanceTo, in deadline
// order, and items due at the same time run in posting order whatever queue they belong to.
//
// Single-threaded: everything, including the work itself, runs on the test's thread. runSync from
// outside a queue runs the work at once, as if the queue were idle.
class ManualExecutor {
public:
    static constexpr std::uint64_t defaultStart = 1'000'000'000'000; // about 11.6 days of uptime

    explicit ManualExecutor(std::uint64_t startMicroseconds = defaultStart);
    ~ManualExecutor();

    ManualExecutor(const ManualExecutor&) = delete;
    ManualExecutor& operator=(const ManualExecutor&) = delete;

    std::shared_ptr<platform::SerialQueue> makeQueue(std::string label);

    // The virtual clock; it moves only through this executor.
    std::shared_ptr<FakeMonotonicClock> clock() const { return clock_; }
    std::uint64_t now() const;

    // Runs every item due now, including those the work posts for now; returns how many ran.
    std::size_t runUntilIdle();
    // Moves time forward, running each item at its own deadline on the way; ends at now + delta.
    std::size_t advance(std::uint64_t microseconds);
    std::size_t advanceTo(std::uint64_t microseconds);
    // Runs the earliest item whatever its deadline, moving time to it; false when nothing is left.
    bool runNext();

    // Items waiting (cancelled ones and those of destroyed queues not counted).
    std::size_t pendingCount() const;
    std::optional<std::uint64_t> nextDeadline() const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<FakeMonotonicClock> clock_;
};

} // namespace druvel::testsupport
