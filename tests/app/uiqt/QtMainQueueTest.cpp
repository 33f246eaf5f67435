#include "app/uiqt/QtMainQueue.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace druvel::uiqt {
namespace {

// Runs the event loop until the condition holds (or a generous bound passes, which fails the test).
template <typename Condition>
bool spinUntil(Condition condition) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > 10'000) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

TEST(QtMainQueueTest, WorkFromAnotherThreadRunsOnTheGuiThreadInPostingOrder) {
    QtMainQueue queue("main");
    EXPECT_TRUE(queue.isCurrent());
    std::vector<int> ran;
    std::atomic<bool> offGuiThread{false};
    constexpr int count = 1000;
    std::thread worker([&] {
        offGuiThread = !queue.isCurrent();
        for (int i = 0; i < count; ++i) {
            queue.post([&ran, &queue, i] {
                EXPECT_TRUE(queue.isCurrent());
                ran.push_back(i);
            });
        }
    });
    worker.join();
    EXPECT_TRUE(offGuiThread);
    ASSERT_TRUE(spinUntil([&] { return ran.size() == count; }));
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(ran[static_cast<std::size_t>(i)], i);
    }
}

TEST(QtMainQueueTest, DelayedWorkRunsAfterItsDelayUnlessCancelled) {
    QtMainQueue queue("main");
    std::vector<std::string> ran;
    auto cancelled = queue.postAfter(std::chrono::milliseconds(1), [&] { ran.push_back("cancelled"); });
    queue.postAfter(std::chrono::milliseconds(20), [&] { ran.push_back("later"); });
    queue.postAfter(std::chrono::microseconds(-5), [&] { ran.push_back("due"); });
    cancelled->cancel();
    ASSERT_TRUE(spinUntil([&] { return ran.size() == 2; }));
    EXPECT_EQ(ran, (std::vector<std::string>{"due", "later"}));
}

TEST(QtMainQueueTest, RunSyncFromAWorkerWaitsForTheGuiThreadAndCarriesExceptions) {
    QtMainQueue queue("main");
    std::atomic<int> stage{0};
    bool ranOnGui = false;
    std::thread worker([&] {
        queue.runSync([&] { ranOnGui = queue.isCurrent(); });
        try {
            queue.runSync([] { throw std::runtime_error("boom"); });
        } catch (const std::runtime_error&) {
            stage = 2;
            return;
        }
        stage = 1;
    });
    ASSERT_TRUE(spinUntil([&] { return stage.load() != 0; }));
    worker.join();
    EXPECT_TRUE(ranOnGui);
    EXPECT_EQ(stage.load(), 2);
}

} // namespace
} // namespace druvel::uiqt
