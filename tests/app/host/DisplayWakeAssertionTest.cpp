#include "app/host/XScreenSaverDisplayWakeAssertion.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace druvel::host {
namespace {

// Records what the assertion asks of the server; the first `refusals` suspensions are refused.
class RecordingScreenSaver final : public ScreenSaverControlling {
public:
    std::vector<std::string> calls;
    int refusals = 0;
    bool throws = false;

    bool suspend(bool suspended) override {
        calls.push_back(suspended ? "suspend" : "resume");
        if (throws) {
            throw std::runtime_error("server gone");
        }
        if (suspended && refusals > 0) {
            --refusals;
            return false;
        }
        return true;
    }
    void resetIdle() override { calls.push_back("reset"); }
};

using Calls = std::vector<std::string>;

TEST(DisplayWakeAssertion, HeldOnceAndReleasedOnce) {
    auto server = std::make_shared<RecordingScreenSaver>();
    XScreenSaverDisplayWakeAssertion assertion(server);
    assertion.release();
    EXPECT_EQ(server->calls, Calls{}) << "release without acquire asks nothing";
    assertion.acquire("iPhone 正在觀看");
    assertion.acquire("iPhone 正在觀看");
    EXPECT_TRUE(assertion.held());
    assertion.release();
    assertion.release();
    EXPECT_FALSE(assertion.held());
    EXPECT_EQ(server->calls, (Calls{"suspend", "resume"}));

    // A later session takes a new one.
    assertion.acquire("again");
    EXPECT_EQ(server->calls, (Calls{"suspend", "resume", "suspend"}));
}

TEST(DisplayWakeAssertion, ARefusedSuspensionIsTriedAgainByTheNextAcquire) {
    auto server = std::make_shared<RecordingScreenSaver>();
    server->refusals = 1;
    XScreenSaverDisplayWakeAssertion assertion(server);
    assertion.acquire("a");
    EXPECT_FALSE(assertion.held());
    assertion.release();
    assertion.acquire("a");
    EXPECT_TRUE(assertion.held());
    EXPECT_EQ(server->calls, (Calls{"suspend", "suspend"}));

    server->throws = true;
    assertion.release();
    EXPECT_FALSE(assertion.held()) << "a server that went away holds nothing of ours";
    assertion.acquire("a");
    EXPECT_FALSE(assertion.held());
}

TEST(DisplayWakeAssertion, DestructionReleasesAndUserActivityResetsIdle) {
    auto server = std::make_shared<RecordingScreenSaver>();
    {
        XScreenSaverDisplayWakeAssertion assertion(server);
        assertion.declareUserActivity("authenticated");
        assertion.acquire("a");
    }
    EXPECT_EQ(server->calls, (Calls{"reset", "suspend", "resume"}));
}

} // namespace
} // namespace druvel::host
