#include "app/streaming/DispatchPipelineScheduler.h"

#include "tests/support/ManualExecutor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace druvel::streaming {
namespace {

class DispatchPipelineSchedulerTest : public ::testing::Test {
protected:
    testsupport::ManualExecutor executor;
    std::shared_ptr<platform::SerialQueue> queue = executor.makeQueue("capture.base");
    DispatchPipelineScheduler scheduler;
    std::vector<std::string> ran;

    std::shared_ptr<PipelineTimer> schedule(std::uint64_t microseconds, std::string name) {
        return scheduler.schedule(microseconds, *queue, [this, name] {
            EXPECT_TRUE(queue->isCurrent());
            ran.push_back(name);
        });
    }
};

TEST_F(DispatchPipelineSchedulerTest, RunsOnTheQueueAfterTheDelay) {
    schedule(0, "now");
    schedule(100'000, "refinement");
    executor.runUntilIdle();
    EXPECT_EQ(ran, std::vector<std::string>{"now"});
    executor.advance(99'999);
    EXPECT_EQ(ran.size(), 1u);
    executor.advance(1);
    EXPECT_EQ(ran, (std::vector<std::string>{"now", "refinement"}));
}

TEST_F(DispatchPipelineSchedulerTest, LongDelaysAreClampedToTheLongestTimer) {
    const std::uint64_t start = executor.now();
    schedule(5'000'000'000, "clamped");
    schedule(UINT64_MAX, "largest");
    executor.advanceTo(start + 2'147'483'646);
    EXPECT_TRUE(ran.empty());
    executor.advanceTo(start + 2'147'483'647);
    EXPECT_EQ(ran, (std::vector<std::string>{"clamped", "largest"}));
}

TEST_F(DispatchPipelineSchedulerTest, CancelledTimersNeverFire) {
    auto timer = schedule(150'000, "settle");
    executor.advance(149'999);
    timer->cancel();
    executor.advance(10'000'000);
    EXPECT_TRUE(ran.empty());
    timer->cancel();
}

} // namespace
} // namespace druvel::streaming
