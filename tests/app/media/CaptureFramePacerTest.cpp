#include "app/media/CaptureFramePacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

namespace druvel::media {
namespace {

// The pacing rule on its own, in virtual time (nanoseconds): a loop that grabs when the screen has
// changed and a grab is due, as the capture thread does.
struct PacedRun {
    std::vector<std::uint64_t> grabs;
};

// `changes` are the times the screen changes; a grab takes `grabTime` and the loop may be late by
// `lateness(i)` for the i-th change.
PacedRun pace(const std::vector<std::uint64_t>& changes, std::uint64_t interval, std::uint64_t grabTime) {
    PacedRun run;
    CaptureFramePacer pacer;
    std::uint64_t busyUntil = 0;
    bool dirty = false;
    std::size_t next = 0;
    std::uint64_t now = 0;
    while (next < changes.size() || dirty) {
        // The loop wakes at the next change or, with a change waiting, at the deadline.
        std::uint64_t wake = next < changes.size() ? changes[next] : UINT64_MAX;
        if (dirty) {
            wake = std::min(wake, std::max(pacer.next(), now));
        }
        now = std::max(wake, busyUntil);
        while (next < changes.size() && changes[next] <= now) {
            dirty = true;
            ++next;
        }
        if (dirty && pacer.due(now)) {
            pacer.grabbed(now, interval);
            run.grabs.push_back(now);
            busyUntil = now + grabTime;
            dirty = false;
        }
    }
    return run;
}

TEST(CaptureFramePacer, DeliversThePlannedRateAndNeverMore) {
    constexpr std::uint64_t ms = 1'000'000;
    constexpr std::uint64_t interval = (1'000'000'000 + 59) / 60;
    // A screen changing 60 times a second for ten seconds, its changes jittering by up to ±4 ms,
    // with grabs of 3 ms or of 12 ms: every change is delivered.
    std::vector<std::uint64_t> steady;
    for (std::uint64_t i = 0; i < 600; ++i) {
        const std::uint64_t jitter = (i * 7919) % 9; // 0 … 8 ms, deterministic
        steady.push_back(10 * ms + i * interval + jitter * ms - 4 * ms);
    }
    for (const std::uint64_t grabTime : {3 * ms, 12 * ms}) {
        SCOPED_TRACE(grabTime);
        const auto run = pace(steady, interval, grabTime);
        EXPECT_GE(run.grabs.size(), 598u);
    }

    // A screen changing all the time (every millisecond): one grab per interval; no window of a
    // second holds more than the plan and the grab at its start.
    std::vector<std::uint64_t> busy;
    for (std::uint64_t t = 0; t < 5'000 * ms; t += ms) {
        busy.push_back(t);
    }
    for (const std::uint64_t grabTime : {1 * ms, 16 * ms, 40 * ms}) {
        SCOPED_TRACE(grabTime);
        const auto run = pace(busy, interval, grabTime);
        for (std::size_t i = 0; i + 61 < run.grabs.size(); ++i) {
            EXPECT_GE(run.grabs[i + 61] - run.grabs[i], 1'000 * ms) << "grab " << i;
        }
        for (std::size_t i = 0; i + 2 < run.grabs.size(); ++i) {
            EXPECT_GT(run.grabs[i + 2] - run.grabs[i], interval) << "grab " << i;
        }
        if (grabTime <= interval) {
            EXPECT_GE(run.grabs.size(), 299u);
        }
    }

    // After a stall of 100 ms the cadence starts again from the late grab: no burst of catch-up.
    CaptureFramePacer pacer;
    pacer.grabbed(0, interval);
    pacer.grabbed(interval + 2 * ms, interval); // late by 2 ms: the cadence holds
    EXPECT_EQ(pacer.next(), 2 * interval);
    EXPECT_TRUE(pacer.due(2 * interval + 100 * ms));
    pacer.grabbed(2 * interval + 100 * ms, interval);
    EXPECT_EQ(pacer.next(), 3 * interval + 100 * ms);
}

} // namespace
} // namespace druvel::media
