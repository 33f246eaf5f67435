#include "app/media/ConversionWorkers.h"

#include "app/media/AllowedProcessors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include <sched.h>

namespace druvel::media {
namespace {

// Every job runs once per run, on several threads at once, and run() returns only after all;
// run after run.
TEST(ConversionWorkers, runsEveryJobOnceAndReturnsWhenAllAreDone) {
    ConversionWorkers workers(4);
    EXPECT_EQ(workers.threads(), 4u);
    for (int round = 0; round < 200; ++round) {
        std::vector<std::atomic<int>> runs(9);
        std::atomic<int> running{0}, most{0};
        workers.run(runs.size(), [&](std::size_t i) {
            const int now = ++running;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::yield();
            ++runs[i];
            --running;
        });
        for (const auto& r : runs) {
            ASSERT_EQ(r.load(), 1) << "round " << round;
        }
        ASSERT_LE(most.load(), 4);
    }
}

// A process confined to one processor gets no helper threads: the caller runs every job.
TEST(ConversionWorkers, startsNoMoreThreadsThanTheProcessMayRunOn) {
    std::size_t threads = 0, allowed = 0;
    std::set<std::thread::id> ran;
    std::thread confined([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
        allowed = allowedProcessors();
        ConversionWorkers workers;
        threads = workers.threads();
        workers.run(5, [&](std::size_t) { ran.insert(std::this_thread::get_id()); });
    });
    confined.join();
    EXPECT_EQ(allowed, 1u);
    EXPECT_EQ(threads, 1u);
    EXPECT_EQ(ran.size(), 1u);
    EXPECT_LE(ConversionWorkers().threads(), ConversionWorkers::maxThreads);
}

}  // namespace
}  // namespace druvel::media
