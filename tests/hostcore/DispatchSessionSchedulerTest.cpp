#include "hostcore/DispatchSessionScheduler.h"

#include "tests/support/ManualExecutor.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace druvel::hostcore {
namespace {

class DispatchSessionSchedulerTest : public ::testing::Test {
protected:
    testsupport::ManualExecutor executor;
    std::shared_ptr<platform::SerialQueue> queue = executor.makeQueue("druvel.session");
    DispatchSessionScheduler scheduler;
    std::vector<std::string> ran;

    std::shared_ptr<SessionCancellable> schedule(double seconds, std::string name) {
        return scheduler.schedule(seconds, *queue, [this, name] {
            EXPECT_TRUE(queue->isCurrent());
            ran.push_back(name);
        });
    }
};

TEST_F(DispatchSessionSchedulerTest, ZeroAndNegativeDelaysRunWhenTheQueueGetsToThem) {
    queue->post([this] { ran.push_back("posted"); });
    schedule(-1, "minus one");
    schedule(0, "zero");
    schedule(std::numeric_limits<double>::quiet_NaN(), "NaN");
    EXPECT_TRUE(ran.empty()); // nothing runs inside schedule itself
    executor.runUntilIdle();
    EXPECT_EQ(ran, (std::vector<std::string>{"posted", "minus one", "zero", "NaN"}));
}

TEST_F(DispatchSessionSchedulerTest, RunsAfterTheDelayInSeconds) {
    const std::uint64_t start = executor.now();
    schedule(0.3, "debounce");
    schedule(5, "hello timeout");
    executor.advance(299'999);
    EXPECT_TRUE(ran.empty());
    executor.advance(1);
    EXPECT_EQ(ran, std::vector<std::string>{"debounce"});
    executor.advanceTo(start + 5'000'000);
    EXPECT_EQ(ran, (std::vector<std::string>{"debounce", "hello timeout"}));
}

TEST_F(DispatchSessionSchedulerTest, CancelBeforeTheDeadlineKeepsTheWorkFromRunning) {
    auto cancelled = schedule(1, "cancelled");
    auto kept = schedule(1, "kept");
    executor.advance(500'000);
    cancelled->cancel();
    executor.advance(1'000'000);
    EXPECT_EQ(ran, std::vector<std::string>{"kept"});
    // Cancelling after it ran, or twice, changes nothing.
    kept->cancel();
    cancelled->cancel();
    EXPECT_EQ(executor.pendingCount(), 0u);
}

TEST_F(DispatchSessionSchedulerTest, HugeDelaysStayInTheFuture) {
    schedule(1e300, "never");
    executor.advance(1'000'000'000);
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(executor.pendingCount(), 1u);
}

} // namespace
} // namespace druvel::hostcore
