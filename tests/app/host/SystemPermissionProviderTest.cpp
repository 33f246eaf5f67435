#include "app/host/SystemPermissionProvider.h"

#include "tests/support/ManualExecutor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace druvel::host {
namespace {

using protocol::HostPermissionState;
using testsupport::ManualExecutor;

class FakeChecker final : public PermissionChecking {
public:
    bool screen = false;
    bool events = false;
    bool grantOnRequest = false;
    std::vector<std::string> requests;

    bool preflightScreenCaptureAccess() override { return screen; }
    bool preflightPostEventAccess() override { return events; }
    void requestScreenCaptureAccess() override {
        requests.push_back("screen");
        screen = screen || grantOnRequest;
    }
    void requestPostEventAccess() override {
        requests.push_back("events");
        events = events || grantOnRequest;
    }
};

class RecordingOpener final : public SystemSettingsOpening {
public:
    std::vector<std::string> opened;
    void open(std::string_view url) override { opened.emplace_back(url); }
};

constexpr std::uint64_t second = 1'000'000;

class PermissionProvider : public ::testing::Test {
protected:
    ManualExecutor executor;
    std::shared_ptr<platform::SerialQueue> queue = executor.makeQueue("permissions.poll");
    std::shared_ptr<FakeChecker> checker = std::make_shared<FakeChecker>();
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
    std::shared_ptr<SystemPermissionProvider> provider = SystemPermissionProvider::make(queue, true, checker, opener);

    // An observer that records the raw values it hears.
    std::function<void(HostPermissionState)> recorder(std::vector<int>& heard) {
        return [&heard](HostPermissionState state) { heard.push_back(state.rawValue); };
    }
};

TEST_F(PermissionProvider, StateIsReadAfreshOnEveryCall) {
    EXPECT_EQ(provider->state().rawValue, 0x0);
    checker->events = true;
    EXPECT_EQ(provider->state().rawValue, 0x2);
    checker->screen = true;
    EXPECT_EQ(provider->state().rawValue, 0x3);
    EXPECT_EQ(executor.pendingCount(), 0u) << "reading the state schedules nothing";
}

TEST_F(PermissionProvider, NewObserverHearsTheStateOnceOthersOnlyChanges) {
    checker->screen = true;
    std::vector<int> first, second_;
    provider->addObserver(recorder(first));
    executor.runUntilIdle();
    EXPECT_EQ(first, std::vector<int>{0x1});

    provider->addObserver(recorder(second_));
    executor.runUntilIdle();
    EXPECT_EQ(first, std::vector<int>{0x1}) << "nothing changed: the first observer is not called";
    EXPECT_EQ(second_, std::vector<int>{0x1});

    // A change found when a third observer arrives reaches the existing ones first.
    checker->events = true;
    std::vector<int> third;
    provider->addObserver(recorder(third));
    executor.runUntilIdle();
    EXPECT_EQ(first, (std::vector<int>{0x1, 0x3}));
    EXPECT_EQ(second_, (std::vector<int>{0x1, 0x3}));
    EXPECT_EQ(third, std::vector<int>{0x3});
}

TEST_F(PermissionProvider, PollReportsChangesWithinASecondWhileObserved) {
    std::vector<int> heard;
    const protocol::UUID token = provider->addObserver(recorder(heard));
    executor.runUntilIdle();
    executor.advance(3 * second);
    EXPECT_EQ(heard, std::vector<int>{0x0}) << "polls that find no change report nothing";

    checker->events = true;
    executor.advance(second);
    EXPECT_EQ(heard, (std::vector<int>{0x0, 0x2}));

    provider->removeObserver(token);
    executor.runUntilIdle();
    EXPECT_EQ(executor.pendingCount(), 0u) << "no poll runs without observers";
    checker->screen = true;
    executor.advance(5 * second);
    EXPECT_EQ(heard.size(), 2u);

    // Observing again restarts the poll; the newcomer hears the current state once.
    std::vector<int> again;
    provider->addObserver(recorder(again));
    executor.runUntilIdle();
    EXPECT_EQ(again, std::vector<int>{0x3});
    checker->screen = false;
    executor.advance(second);
    EXPECT_EQ(again, (std::vector<int>{0x3, 0x2}));
}

TEST_F(PermissionProvider, RemovingAnUnknownTokenChangesNothing) {
    std::vector<int> heard;
    provider->addObserver(recorder(heard));
    provider->removeObserver(protocol::UUID::random());
    executor.runUntilIdle();
    checker->screen = true;
    executor.advance(second);
    EXPECT_EQ(heard, (std::vector<int>{0x0, 0x1}));
}

TEST_F(PermissionProvider, RequestAsksAndRefreshes) {
    std::vector<int> heard;
    provider->addObserver(recorder(heard));
    executor.runUntilIdle();

    checker->events = true;
    provider->request(hostcore::HostPermission::postEvents);
    EXPECT_TRUE(checker->requests.empty()) << "request returns at once and asks on the queue";
    executor.runUntilIdle();
    EXPECT_EQ(checker->requests, std::vector<std::string>{"events"});
    EXPECT_EQ(heard, (std::vector<int>{0x0, 0x2}));

    // Asking for a permission already granted reaches no observer.
    provider->request(hostcore::HostPermission::postEvents);
    checker->grantOnRequest = true;
    provider->request(hostcore::HostPermission::screenRecording);
    executor.runUntilIdle();
    EXPECT_EQ(checker->requests, (std::vector<std::string>{"events", "events", "screen"}));
    EXPECT_EQ(heard, (std::vector<int>{0x0, 0x2, 0x3}));
}

TEST_F(PermissionProvider, WithoutTimerOnlyRequestsAndNewObserversReportChanges) {
    auto untimed = SystemPermissionProvider::make(queue, false, checker, opener);
    std::vector<int> heard;
    untimed->addObserver(recorder(heard));
    executor.runUntilIdle();
    EXPECT_EQ(executor.pendingCount(), 0u);
    checker->screen = true;
    executor.advance(5 * second);
    EXPECT_EQ(heard, std::vector<int>{0x0});
    untimed->request(hostcore::HostPermission::screenRecording);
    executor.runUntilIdle();
    EXPECT_EQ(heard, (std::vector<int>{0x0, 0x1}));
}

TEST_F(PermissionProvider, OpenSettingsPicksThePageOfThePermission) {
    provider->openSettings(hostcore::HostPermission::postEvents);
    provider->openSettings(hostcore::HostPermission::screenRecording);
    EXPECT_EQ(opener->opened,
              (std::vector<std::string>{"x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility",
                                        "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture"}));
}

TEST_F(PermissionProvider, DestructionWithARunningPollNotifiesNobody) {
    std::vector<int> heard;
    provider->addObserver(recorder(heard));
    executor.runUntilIdle();
    provider.reset();
    checker->screen = true;
    executor.advance(3 * second);
    EXPECT_EQ(heard, std::vector<int>{0x0});
}

} // namespace
} // namespace druvel::host
