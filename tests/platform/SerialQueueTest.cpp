#include "platform/AsioSerialQueue.h"
#include "platform/SerialQueue.h"
#include "tests/support/ManualExecutor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace druvel::platform {
namespace {

using namespace std::chrono_literals;

// The same behaviours run on the production queue (real threads, real time, short delays) and on
// the manual executor (virtual time).
class QueueWorld {
public:
    virtual ~QueueWorld() = default;
    virtual std::shared_ptr<SerialQueue> make(std::string label) = 0;
    // Lets `delay` pass and everything due by then run.
    virtual void pass(std::chrono::microseconds delay) = 0;
};

class RealWorld final : public QueueWorld {
public:
    std::shared_ptr<SerialQueue> make(std::string label) override {
        auto queue = std::make_shared<AsioSerialQueue>(std::move(label));
        queues_.push_back(queue);
        return queue;
    }
    void pass(std::chrono::microseconds delay) override {
        if (delay.count() > 0) {
            std::this_thread::sleep_for(delay + 30ms);
        }
        // Twice: work that queued work of its own for "now" has run too.
        for (int round = 0; round < 2; ++round) {
            for (auto& queue : queues_) {
                queue->runSync([] {});
            }
        }
    }

private:
    std::vector<std::shared_ptr<SerialQueue>> queues_;
};

class VirtualWorld final : public QueueWorld {
public:
    std::shared_ptr<SerialQueue> make(std::string label) override { return executor_.makeQueue(std::move(label)); }
    void pass(std::chrono::microseconds delay) override {
        executor_.advance(static_cast<std::uint64_t>(delay.count()));
    }

private:
    testsupport::ManualExecutor executor_;
};

// Records from any thread.
class Log {
public:
    void add(std::string entry) {
        std::lock_guard hold(lock_);
        entries_.push_back(std::move(entry));
    }
    std::vector<std::string> entries() const {
        std::lock_guard hold(lock_);
        return entries_;
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> entries_;
};

class SerialQueueBehaviour : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (GetParam()) {
            world = std::make_unique<RealWorld>();
        } else {
            world = std::make_unique<VirtualWorld>();
        }
    }
    std::unique_ptr<QueueWorld> world;
    Log log;
};

TEST_P(SerialQueueBehaviour, WorkRunsOnTheQueueInPostingOrder) {
    auto queue = world->make("q");
    for (int i = 0; i < 5; ++i) {
        queue->post([&, i] { log.add((queue->isCurrent() ? "on " : "off ") + std::to_string(i)); });
    }
    EXPECT_FALSE(queue->isCurrent());
    world->pass(0us);
    EXPECT_EQ(log.entries(), (std::vector<std::string>{"on 0", "on 1", "on 2", "on 3", "on 4"}));
}

TEST_P(SerialQueueBehaviour, DelayedWorkRunsByDeadlineAndCancelledWorkNever) {
    auto queue = world->make("q");
    queue->postAfter(600ms, [&] { log.add("600"); });
    auto cancelled = queue->postAfter(450ms, [&] { log.add("450 cancelled"); });
    queue->postAfter(300ms, [&] { log.add("300"); });
    queue->postAfter(-5ms, [&] { log.add("negative"); });
    queue->postAfter(0ms, [&] { log.add("zero"); });
    queue->post([&] { log.add("plain"); });
    cancelled->cancel();
    cancelled->cancel();
    world->pass(0us);
    EXPECT_EQ(log.entries(), (std::vector<std::string>{"negative", "zero", "plain"}));
    world->pass(800ms);
    EXPECT_EQ(log.entries(), (std::vector<std::string>{"negative", "zero", "plain", "300", "600"}));
}

TEST_P(SerialQueueBehaviour, ZeroDelayRunsAfterWorkAlreadyQueued) {
    auto queue = world->make("q");
    queue->post([&] {
        queue->postAfter(0ms, [&] { log.add("later"); });
        log.add("first");
    });
    queue->post([&] { log.add("second"); });
    world->pass(0us);
    EXPECT_EQ(log.entries(), (std::vector<std::string>{"first", "second", "later"}));
}

TEST_P(SerialQueueBehaviour, RunSyncRunsOnTheQueueAndPassesExceptionsBack) {
    auto queue = world->make("q");
    bool wasCurrent = false;
    queue->runSync([&] { wasCurrent = queue->isCurrent(); });
    EXPECT_TRUE(wasCurrent);
    EXPECT_THROW(queue->runSync([] { throw std::runtime_error("boom"); }), std::runtime_error);

    // Called on the queue itself it runs directly instead of waiting for itself.
    queue->post([&] {
        queue->runSync([&] { log.add("inner"); });
        log.add("outer");
    });
    world->pass(0us);
    EXPECT_EQ(log.entries(), (std::vector<std::string>{"inner", "outer"}));
}

TEST_P(SerialQueueBehaviour, EachQueueKnowsOnlyItself) {
    auto a = world->make("a");
    auto b = world->make("b");
    a->post([&] {
        log.add(std::string(a->isCurrent() ? "a" : "-") + (b->isCurrent() ? "b" : "-"));
        b->post([&] { log.add(std::string(a->isCurrent() ? "a" : "-") + (b->isCurrent() ? "b" : "-")); });
    });
    world->pass(0us);
    world->pass(0us);
    EXPECT_EQ(log.entries(), (std::vector<std::string>{"a-", "-b"}));
}

TEST_P(SerialQueueBehaviour, ADestroyedQueueRunsNothingMoreAndItsItemsStaySafeToCancel) {
    auto queue = world->make("q");
    auto item = queue->postAfter(100ms, [&] { log.add("late"); });
    queue->post([&] { log.add("first"); });
    world->pass(0us);
    queue.reset();
    if (GetParam()) {
        // The real world keeps its queues for pass(); drop them through a fresh world.
        world = std::make_unique<RealWorld>();
    }
    world->pass(200ms);
    item->cancel();
    EXPECT_EQ(log.entries(), (std::vector<std::string>{"first"}));
}

INSTANTIATE_TEST_SUITE_P(RealAndVirtual, SerialQueueBehaviour, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Asio" : "Manual"; });

TEST(ManualExecutor, TimeMovesOnlyThroughTheExecutorAndStopsAtEachDeadline) {
    testsupport::ManualExecutor executor;
    auto queue = executor.makeQueue("q");
    const auto start = executor.now();
    EXPECT_GT(start, 1'000'000'000u);
    std::vector<std::uint64_t> seen;
    queue->postAfter(300us, [&] { seen.push_back(executor.now() - start); });
    queue->postAfter(100us, [&] {
        seen.push_back(executor.now() - start);
        queue->postAfter(50us, [&] { seen.push_back(executor.now() - start); });
    });
    EXPECT_EQ(executor.pendingCount(), 2u);
    EXPECT_EQ(executor.nextDeadline(), start + 100);
    EXPECT_EQ(executor.advance(1000), 3u);
    EXPECT_EQ(seen, (std::vector<std::uint64_t>{100, 150, 300}));
    EXPECT_EQ(executor.now(), start + 1000);
    EXPECT_FALSE(executor.runNext());
    EXPECT_THROW(executor.advanceTo(start), std::invalid_argument);
}

TEST(ManualExecutor, HugeDelaysSaturateInsteadOfWrapping) {
    testsupport::ManualExecutor executor;
    auto queue = executor.makeQueue("q");
    bool ran = false;
    queue->postAfter(std::chrono::microseconds::max(), [&] { ran = true; });
    executor.advance(3'600'000'000);
    EXPECT_FALSE(ran);
    EXPECT_EQ(executor.nextDeadline(), executor.now() - 3'600'000'000 + static_cast<std::uint64_t>(INT64_MAX));
}

TEST(AsioSerialQueueConcurrent, ManyThreadsPostAndCancelWhileTheQueueRuns) {
    AsioSerialQueue queue("concurrent");
    std::atomic<int> ran{0};
    std::atomic<int> cancelledRan{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t) {
        posters.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                queue.post([&] { ran.fetch_add(1); });
                auto item = queue.postAfter(1h, [&] { cancelledRan.fetch_add(1); });
                item->cancel();
            }
        });
    }
    for (auto& poster : posters) {
        poster.join();
    }
    queue.runSync([] {});
    EXPECT_EQ(ran.load(), 2000);
    EXPECT_EQ(cancelledRan.load(), 0);
}

TEST(AsioSerialQueueConcurrent, DestroyedFromItsOwnThread) {
    auto queue = std::make_shared<AsioSerialQueue>("self");
    std::promise<void> posted;
    std::promise<void> done;
    auto finished = done.get_future();
    auto* raw = queue.get();
    // The work drops the last reference to its own queue, once post() has returned here.
    raw->post([held = std::move(queue), posted = posted.get_future().share(), &done]() mutable {
        posted.wait();
        held.reset();
        done.set_value();
    });
    posted.set_value();
    finished.wait();
}

#ifndef NDEBUG
TEST(SerialQueueDeathTest, ConfinedCodeReachedFromOutsideItsQueueStopsTheProcess) {
    testsupport::ManualExecutor executor;
    auto queue = executor.makeQueue("druvel.test.confined");
    queue->runSync([&] { DRUVEL_ASSERT_ON_QUEUE(*queue); });
    EXPECT_DEATH(DRUVEL_ASSERT_ON_QUEUE(*queue), "outside its queue \"druvel.test.confined\"");
}
#endif

} // namespace
} // namespace druvel::platform
