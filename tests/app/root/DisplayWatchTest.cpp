#include "app/root/DisplayWatch.h"

#include "tests/support/XvfbServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace druvel::root {
namespace {

// The display lives on while a watch is made and dropped: nothing is told. Then another watch sees
// the server go away and tells it once.
TEST(DisplayWatchTest, ConcurrentTellsOnceWhenTheServerGoesAwayAndNeverBefore) {
    DRUVEL_REQUIRE_XVFB_PROGRAM();
    testsupport::XvfbServer doomed(640, 480);
    std::atomic<int> told{0};
    { DisplayWatch dropped(doomed.display(), [&] { ++told; }); }
    EXPECT_EQ(told.load(), 0);

    DisplayWatch watch(doomed.display(), [&] { ++told; });
    doomed.kill();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (told.load() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(told.load(), 1);
}

TEST(DisplayWatchTest, NoDisplayThrows) {
    EXPECT_THROW(DisplayWatch(":9999", [] {}), input::X11Error);
}

} // namespace
} // namespace druvel::root
