// Semantics of the transport executor and its timers, run as one table against both the production
// executor (an Asio queue on its own thread, the raw monotonic clock) and the manual executor of the
// tests (virtual time). Nothing here asserts on how long real time took: the real executor is only
// asked what happened, never how fast.

#include "platform/AsioSerialQueue.h"
#include "platform/SerialQueue.h"
#include "tests/support/ManualExecutor.h"
#include "transport/RawMonotonicClock.h"
#include "transport/SerialQueueTransportExecutor.h"
#include "transport/SerialQueueTransportTimer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace druvel::transport {
namespace {

constexpr std::uint64_t ms = 1000;

class ExecutorUnderTest {
public:
    virtual ~ExecutorUnderTest() = default;
    virtual SerialQueueTransportExecutor& executor() = 0;
    virtual platform::SerialQueue& otherQueue() = 0;
    // Lets that much time of the executor's clock pass, running everything due meanwhile, and waits
    // until the transport queue and the other queue are idle.
    virtual void runFor(std::uint64_t microseconds) = 0;
    // Runs work on the transport queue and waits for it.
    void onQueue(const std::function<void()>& work) { executor().queue()->runSync(work); }
    std::uint64_t now() { return executor().clock()->now(); }
};

class ManualExecutorUnderTest final : public ExecutorUnderTest {
public:
    ManualExecutorUnderTest()
        : executor_(manual_.makeQueue("druvel.transport.host"), manual_.clock()), other_(manual_.makeQueue("other")) {}
    SerialQueueTransportExecutor& executor() override { return executor_; }
    platform::SerialQueue& otherQueue() override { return *other_; }
    void runFor(std::uint64_t microseconds) override { manual_.advance(microseconds); }

private:
    testsupport::ManualExecutor manual_;
    SerialQueueTransportExecutor executor_;
    std::shared_ptr<platform::SerialQueue> other_;
};

class RealExecutorUnderTest final : public ExecutorUnderTest {
public:
    RealExecutorUnderTest()
        : executor_("druvel.transport.host"), other_(std::make_shared<platform::AsioSerialQueue>("other")) {}
    SerialQueueTransportExecutor& executor() override { return executor_; }
    platform::SerialQueue& otherQueue() override { return *other_; }
    void runFor(std::uint64_t microseconds) override {
        std::promise<void> passed;
        executor_.queue()->postAfter(std::chrono::microseconds(static_cast<std::int64_t>(microseconds)),
                                     [&] { passed.set_value(); });
        passed.get_future().wait();
        executor_.queue()->runSync([] {});
        other_->runSync([] {});
    }

private:
    SerialQueueTransportExecutor executor_;
    std::shared_ptr<platform::SerialQueue> other_;
};

enum class Kind { real, manual };

class ConcurrentTransportExecutor : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        if (GetParam() == Kind::real) {
            subject = std::make_unique<RealExecutorUnderTest>();
        } else {
            subject = std::make_unique<ManualExecutorUnderTest>();
        }
    }

    // A timer on the transport queue that records the clock at every fire.
    std::shared_ptr<TransportTimer> recordingTimer() {
        std::shared_ptr<TransportTimer> timer;
        subject->onQueue([&] {
            timer = subject->executor().makeTimer([this] { fires.push_back(subject->now()); });
        });
        return timer;
    }

    std::unique_ptr<ExecutorUnderTest> subject;
    std::vector<std::uint64_t> fires; // touched on the transport queue only
};

TEST_P(ConcurrentTransportExecutor, RunsWorkInSubmissionOrder) {
    std::vector<int> order;
    for (int i = 0; i < 200; ++i) {
        subject->executor().async([&order, i] { order.push_back(i); });
    }
    subject->runFor(0);
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    }
}

TEST_P(ConcurrentTransportExecutor, AReArmedTimerFiresOnceAtItsLastDeadline) {
    auto timer = recordingTimer();
    std::uint64_t last = 0;
    subject->onQueue([&] {
        const std::uint64_t now = subject->now();
        timer->arm(now + 10 * ms);
        last = now + 30 * ms;
        timer->arm(last);
    });
    subject->runFor(80 * ms);
    subject->onQueue([&] {
        ASSERT_EQ(fires.size(), 1u);
        EXPECT_GE(fires[0], last);
    });
    // Earlier after later: fires once, at the earlier one.
    subject->onQueue([&] {
        const std::uint64_t now = subject->now();
        timer->arm(now + 60 * ms);
        last = now + 5 * ms;
        timer->arm(last);
    });
    subject->runFor(100 * ms);
    subject->onQueue([&] {
        ASSERT_EQ(fires.size(), 2u);
        EXPECT_GE(fires[1], last);
    });
}

TEST_P(ConcurrentTransportExecutor, APastDeadlineFiresOnceAsSoonAsTheQueueIsFree) {
    auto timer = recordingTimer();
    subject->onQueue([&] { timer->arm(subject->now() - 5'000 * ms); });
    subject->runFor(0);
    subject->runFor(5 * ms);
    subject->onQueue([&] { EXPECT_EQ(fires.size(), 1u); });
}

TEST_P(ConcurrentTransportExecutor, ArmAfterCancelNeverFires) {
    auto timer = recordingTimer();
    subject->onQueue([&] {
        timer->arm(subject->now() + 5 * ms);
        timer->cancel();
        timer->arm(subject->now());
        timer->cancel(); // a second cancel does nothing
    });
    subject->runFor(30 * ms);
    subject->onQueue([&] { EXPECT_TRUE(fires.empty()); });
}

TEST_P(ConcurrentTransportExecutor, ADestroyedTimerNeverFires) {
    auto timer = recordingTimer();
    subject->onQueue([&] {
        timer->arm(subject->now() + 5 * ms);
        timer.reset();
    });
    subject->runFor(30 * ms);
    subject->onQueue([&] { EXPECT_TRUE(fires.empty()); });
}

TEST_P(ConcurrentTransportExecutor, AHandlerMayDestroyItsOwnTimer) {
    std::shared_ptr<TransportTimer> timer;
    int fired = 0;
    subject->onQueue([&] {
        timer = subject->executor().makeTimer([&] {
            fired += 1;
            timer.reset();
        });
        timer->arm(subject->now());
    });
    subject->runFor(5 * ms);
    subject->onQueue([&] { EXPECT_EQ(fired, 1); });
}

TEST_P(ConcurrentTransportExecutor, DeliverRunsTheWorkOnTheGivenQueueOnly) {
    bool onOther = false;
    bool onTransport = true;
    subject->onQueue([&] {
        subject->executor().deliver(subject->otherQueue(), [&] {
            onOther = subject->otherQueue().isCurrent();
            onTransport = subject->executor().queue()->isCurrent();
        });
    });
    subject->runFor(0);
    EXPECT_TRUE(onOther);
    EXPECT_FALSE(onTransport);
}

TEST_P(ConcurrentTransportExecutor, TheQueueCheckPassesOnTheQueue) {
    bool reached = false;
    subject->onQueue([&] {
        subject->executor().assertOnQueue();
        reached = true;
    });
    EXPECT_TRUE(reached);
}

#ifndef NDEBUG
TEST_P(ConcurrentTransportExecutor, TheQueueCheckStopsTheProcessOffTheQueue) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(subject->executor().assertOnQueue(), "druvel.transport.host");
}
#endif

INSTANTIATE_TEST_SUITE_P(Executors, ConcurrentTransportExecutor, ::testing::Values(Kind::real, Kind::manual),
                         [](const auto& info) { return info.param == Kind::real ? "Real" : "Manual"; });

TEST(TransportTimer, ADeadlineMoreThanAnHourAwayFiresAfterAnHour) {
    testsupport::ManualExecutor manual;
    SerialQueueTransportExecutor executor(manual.makeQueue("druvel.transport.host"), manual.clock());
    std::vector<std::uint64_t> fires;
    auto timer = executor.makeTimer([&] { fires.push_back(manual.now()); });
    const std::uint64_t start = manual.now();
    executor.queue()->runSync([&] { timer->arm(start + 7'200'000'000ULL); });
    manual.advance(3'600'000'000ULL - 1);
    EXPECT_TRUE(fires.empty());
    manual.advance(1);
    EXPECT_EQ(fires, std::vector<std::uint64_t>{start + 3'600'000'000ULL});
    EXPECT_EQ(SerialQueueTransportTimer::delayFor(~std::uint64_t{0}, 0), TransportTimer::maxDelay);
    EXPECT_EQ(SerialQueueTransportTimer::delayFor(5, 10), 0u);
}

TEST(RawMonotonicClock, NeverGoesBackAndTruncatesToMicroseconds) {
    RawMonotonicClock clock;
    std::uint64_t previous = clock.now();
    for (int i = 0; i < 1000; ++i) {
        const std::uint64_t now = clock.now();
        EXPECT_GE(now, previous);
        previous = now;
    }
    EXPECT_EQ(RawMonotonicClock::microsecondsFromNanoseconds(1'999), 1u);
    EXPECT_EQ(RawMonotonicClock::microsecondsFromNanoseconds(999), 0u);
}

} // namespace
} // namespace druvel::transport
