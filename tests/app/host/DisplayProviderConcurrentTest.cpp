#include "app/host/SystemDisplayProvider.h"

#include "platform/AsioSerialQueue.h"
#include "tests/support/FakeRandrDisplaySource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace druvel::host {
namespace {

TEST(DisplayProviderConcurrent, NoticesReadsAndHandlerChangesFromManyThreads) {
    auto queue = std::make_shared<platform::AsioSerialQueue>("displays");
    auto source = std::make_shared<testsupport::FakeRandrDisplaySource>();
    RandrMonitorRecord left;
    left.id = 1;
    left.width = 1920;
    left.height = 1080;
    RandrMonitorRecord right = left;
    right.id = 2;
    right.x = 1920;
    source->monitors = {left, right};
    const auto provider = SystemDisplayProvider::make(queue, source);

    constexpr int threadCount = 4;
    constexpr int noticesPerThread = 300;
    std::atomic<int> calls{0};
    std::atomic<int> torn{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < noticesPerThread; ++i) {
                source->notify();
                if (provider->currentDisplays().size() != 2) {
                    ++torn;
                }
                if (i % 50 == t) {
                    provider->setChangeHandler([&calls] { ++calls; });
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    queue->runSync([] {}); // every refresh scheduled so far has run
    EXPECT_EQ(torn.load(), 0) << "readers always see a whole list";
    EXPECT_LE(source->reads.load(), 1 + threadCount * noticesPerThread);

    // Nothing is left scheduled: the next notice refreshes and calls the handler once.
    const int before = calls.load();
    source->notify();
    queue->runSync([] {});
    EXPECT_EQ(calls.load(), before + 1);
}

} // namespace
} // namespace druvel::host
