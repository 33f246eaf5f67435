#include "app/host/SystemDisplayProvider.h"
#include "app/host/X11CapabilityChecker.h"
#include "app/host/XScreenSaverDisplayWakeAssertion.h"
#include "app/host/XcbRandrDisplaySource.h"
#include "app/host/XcbScreenSaverControl.h"
#include "app/input/XcbConnection.h"
#include "tests/support/XvfbServer.h"

#include <gtest/gtest.h>

#include <xcb/randr.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace druvel::host {
namespace {

using input::XcbConnection;
using input::XcbReply;
using testsupport::XvfbServer;

constexpr auto bound = std::chrono::seconds(10); // how long a test waits for the server at most

// A serial queue whose work waits, from any thread, until the test runs it on its own thread.
class GatedQueue final : public platform::SerialQueue {
public:
    std::string_view label() const override { return "displays"; }
    void post(std::function<void()> work) override {
        std::lock_guard lock(lock_);
        waiting_.push_back(std::move(work));
    }
    std::shared_ptr<platform::WorkItem> postAfter(std::chrono::microseconds, std::function<void()>) override {
        throw std::logic_error("no timers here");
    }
    bool isCurrent() const override { return running_.load(); }
    void runSync(std::function<void()> work) override { work(); }

    std::size_t waiting() const {
        std::lock_guard lock(lock_);
        return waiting_.size();
    }
    void runAll() {
        for (;;) {
            std::function<void()> work;
            {
                std::lock_guard lock(lock_);
                if (waiting_.empty()) {
                    return;
                }
                work = std::move(waiting_.front());
                waiting_.pop_front();
            }
            running_ = true;
            work();
            running_ = false;
        }
    }

private:
    mutable std::mutex lock_;
    std::deque<std::function<void()>> waiting_;
    std::atomic<bool> running_{false};
};

// The real source, counting the notices it delivers.
class CountingSource final : public XRandrDisplaySource {
public:
    explicit CountingSource(const std::string& display) : inner_(display) {}
    std::vector<RandrMonitorRecord> readMonitors() override { return inner_.readMonitors(); }
    bool watch(std::function<void()> notice) override {
        return inner_.watch([this, notice = std::move(notice)] {
            notice();
            std::lock_guard lock(lock_);
            ++notices_;
            changed_.notify_all();
        });
    }
    void unwatch() override { inner_.unwatch(); }

    bool waitForNotices(int count) {
        std::unique_lock lock(lock_);
        return changed_.wait_for(lock, bound, [&] { return notices_ >= count; });
    }

private:
    XcbRandrDisplaySource inner_;
    std::mutex lock_;
    std::condition_variable changed_;
    int notices_ = 0;
};

// Switches the first CRTC of the server to a new 1024 × 768 mode and shrinks the screen to it, as
// a user changing the resolution would.
void switchTo1024x768(const std::string& display) {
    XcbConnection connection(display);
    xcb_connection_t* c = connection.get();
    XcbReply<xcb_randr_get_screen_resources_current_reply_t> resources(xcb_randr_get_screen_resources_current_reply(
        c, xcb_randr_get_screen_resources_current(c, connection.root()), nullptr));
    ASSERT_TRUE(resources);
    ASSERT_GT(xcb_randr_get_screen_resources_current_crtcs_length(resources.get()), 0);
    ASSERT_GT(xcb_randr_get_screen_resources_current_outputs_length(resources.get()), 0);
    const xcb_randr_crtc_t crtc = xcb_randr_get_screen_resources_current_crtcs(resources.get())[0];
    xcb_randr_output_t output = xcb_randr_get_screen_resources_current_outputs(resources.get())[0];

    const char name[] = "1024x768_test";
    xcb_randr_mode_info_t mode{};
    mode.width = 1024;
    mode.height = 768;
    mode.dot_clock = 63'500'000;
    mode.hsync_start = 1072;
    mode.hsync_end = 1176;
    mode.htotal = 1328;
    mode.vsync_start = 771;
    mode.vsync_end = 775;
    mode.vtotal = 798;
    mode.name_len = sizeof name - 1;
    XcbReply<xcb_randr_create_mode_reply_t> created(xcb_randr_create_mode_reply(
        c, xcb_randr_create_mode(c, connection.root(), mode, sizeof name - 1, name), nullptr));
    ASSERT_TRUE(created);
    ASSERT_EQ(xcb_request_check(c, xcb_randr_add_output_mode_checked(c, output, created->mode)), nullptr);
    XcbReply<xcb_randr_set_crtc_config_reply_t> set(xcb_randr_set_crtc_config_reply(
        c,
        xcb_randr_set_crtc_config(c, crtc, XCB_CURRENT_TIME, resources->config_timestamp, 0, 0, created->mode,
                                  XCB_RANDR_ROTATION_ROTATE_0, 1, &output),
        nullptr));
    ASSERT_TRUE(set);
    ASSERT_EQ(set->status, XCB_RANDR_SET_CONFIG_SUCCESS);
    ASSERT_EQ(xcb_request_check(c, xcb_randr_set_screen_size_checked(c, connection.root(), 1024, 768, 260, 195)),
              nullptr);
}

TEST(X11DisplayProvider, ListsTheScreenOfXvfb) {
    DRUVEL_REQUIRE_XVFB(server);
    const auto provider = SystemDisplayProvider::make(std::make_shared<GatedQueue>(),
                                                      std::make_shared<XcbRandrDisplaySource>(server->display()));
    EXPECT_TRUE(provider->registered());
    const auto displays = provider->currentDisplays();
    ASSERT_EQ(displays.size(), 1u);
    const protocol::DisplayInfo& d = displays[0];
    EXPECT_EQ(d.name, "screen");
    EXPECT_EQ(d.size, (protocol::DisplaySize{1280, 800}));
    EXPECT_EQ(d.pixelSize, (protocol::PixelSize{1280, 800}));
    EXPECT_EQ(d.backingScale, 1.0);
    EXPECT_EQ(d.refreshRate, 60.0) << "Xvfb's mode has no timings";
    EXPECT_TRUE(d.isMain);
    EXPECT_EQ(d.arrangementOrigin, (protocol::DisplayPoint{0, 0}));
    EXPECT_NE(d.id.rawValue, 0u);
    const std::uint32_t id = d.id.rawValue;
    const std::array<std::uint8_t, 16> uuid = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(id >> 24),
                                               static_cast<std::uint8_t>(id >> 16), static_cast<std::uint8_t>(id >> 8),
                                               static_cast<std::uint8_t>(id)};
    EXPECT_EQ(d.uuid.bytes, uuid) << "Xvfb's output has no EDID";
}

TEST(X11DisplayProvider, AModeChangeGivesOneRefreshWithTheNewSize) {
    DRUVEL_REQUIRE_XVFB(shared);
    XvfbServer server(1280, 800);
    auto queue = std::make_shared<GatedQueue>();
    auto source = std::make_shared<CountingSource>(server.display());
    const auto provider = SystemDisplayProvider::make(queue, source);
    ASSERT_TRUE(provider->registered());
    const protocol::DisplayID id = provider->currentDisplays().at(0).id;
    int calls = 0;
    provider->setChangeHandler([&] { ++calls; });

    switchTo1024x768(server.display());
    ASSERT_TRUE(source->waitForNotices(2)) << "the change reports CRTC, output and screen events";
    EXPECT_EQ(queue->waiting(), 1u) << "the burst schedules one refresh";
    queue->runAll();
    EXPECT_EQ(calls, 1);
    const auto displays = provider->currentDisplays();
    ASSERT_EQ(displays.size(), 1u);
    EXPECT_EQ(displays[0].id, id);
    EXPECT_EQ(displays[0].size, (protocol::DisplaySize{1024, 768}));
    EXPECT_NEAR(displays[0].refreshRate, 63'500'000.0 / (1328.0 * 798.0), 1e-9);

    // Late notices would post refreshes that hold the provider: stop them and run what came.
    source->unwatch();
    queue->runAll();
}

TEST(X11DisplayProvider, AnUnreachableDisplayListsNothing) {
    const auto provider =
        SystemDisplayProvider::make(std::make_shared<GatedQueue>(), std::make_shared<XcbRandrDisplaySource>(":65000"));
    EXPECT_FALSE(provider->registered());
    EXPECT_TRUE(provider->currentDisplays().empty());
}

// The real control, counting what the assertion asks of it.
class CountingControl final : public ScreenSaverControlling {
public:
    explicit CountingControl(const std::string& display) : inner(display) {}
    XcbScreenSaverControl inner;
    std::vector<std::pair<bool, bool>> suspends; // (asked, accepted)

    bool suspend(bool suspended) override {
        const bool accepted = inner.suspend(suspended);
        suspends.emplace_back(suspended, accepted);
        return accepted;
    }
    void resetIdle() override { inner.resetIdle(); }
};

TEST(X11WakeAssertion, SuspendsOnceAndReleasesHarmlesslyTwice) {
    DRUVEL_REQUIRE_XVFB(server);
    auto control = std::make_shared<CountingControl>(server->display());
    XScreenSaverDisplayWakeAssertion assertion(control);
    assertion.declareUserActivity("authenticated");
    assertion.acquire("watching");
    assertion.acquire("watching");
    EXPECT_TRUE(assertion.held());
    assertion.release();
    assertion.release();
    EXPECT_FALSE(assertion.held());
    EXPECT_EQ(control->suspends, (std::vector<std::pair<bool, bool>>{{true, true}, {false, true}}));

    XScreenSaverDisplayWakeAssertion unreachable(std::make_shared<XcbScreenSaverControl>(":65000"));
    unreachable.acquire("watching");
    EXPECT_FALSE(unreachable.held());
    unreachable.declareUserActivity("authenticated");
    unreachable.release();
}

TEST(X11Permissions, CapabilitiesOfTheDisplay) {
    DRUVEL_REQUIRE_XVFB(server);
    const auto state = [](const std::string& display) {
        X11CapabilityChecker checker(display);
        return (checker.preflightScreenCaptureAccess() ? 0x1 : 0) | (checker.preflightPostEventAccess() ? 0x2 : 0);
    };
    EXPECT_EQ(state(server->display()), 0x3);
    XvfbServer withoutXtest(320, 240, {"-extension", "XTEST"});
    EXPECT_EQ(state(withoutXtest.display()), 0x1);
    EXPECT_EQ(state(":65000"), 0x0);
}

} // namespace
} // namespace druvel::host
