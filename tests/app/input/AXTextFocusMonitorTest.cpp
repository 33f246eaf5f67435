#include "app/input/AXTextFocusMonitor.h"
#include "app/input/QueueTextFocusScheduler.h"

#include "tests/support/FakeTextFocusAccessibility.h"
#include "platform/AsioSerialQueue.h"
#include "tests/support/ManualExecutor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace druvel::input {
namespace {

using protocol::DisplayRect;
using protocol::TextInputFocus;
using protocol::TextInputKind;
using testsupport::FakeTextFocusAccessibility;
using testsupport::fakeElement;
using Value = TextFocusAXValue;

constexpr std::int32_t pid = 42;
constexpr std::uint64_t frame30 = 33'334; // 1/30 s rounded up to whole microseconds

class AXTextFocusMonitorTest : public ::testing::Test {
protected:
    AXTextFocusMonitorTest() {
        display.id = protocol::DisplayID{7};
        display.arrangementOrigin = {1440, 0};
        display.size = {1920, 1080};
        monitor = std::make_shared<AXTextFocusMonitor>(
            queue, ax, events, std::make_shared<QueueTextFocusScheduler>(executor.clock()),
            [this](protocol::DisplayID id) -> std::optional<DisplayRect> {
                if (const auto it = bounds.find(id.rawValue); it != bounds.end()) {
                    return it->second;
                }
                return std::nullopt;
            });
        ax->onTrustCheck = [this] { evaluations.push_back(executor.now()); };
    }

    void start() {
        monitor->start(display, [this](const TextInputFocus& f) { reports.push_back(f); });
    }

    // A focused single-line field of process 42 at the given global frame.
    void focusField(int id, double x, double y, double w, double h) {
        ax->setFocused(id);
        ax->pids[id] = pid;
        ax->setString(id, "AXRole", "AXTextField");
        ax->setRect(id, x, y, w, h);
    }

    testsupport::ManualExecutor executor;
    std::shared_ptr<platform::SerialQueue> queue = executor.makeQueue("textfocus.monitor");
    std::shared_ptr<FakeTextFocusAccessibility> ax = std::make_shared<FakeTextFocusAccessibility>();
    std::shared_ptr<testsupport::RecordingTextFocusEventSource> events =
        std::make_shared<testsupport::RecordingTextFocusEventSource>();
    std::map<std::uint32_t, DisplayRect> bounds;
    protocol::DisplayInfo display;
    std::shared_ptr<AXTextFocusMonitor> monitor;
    std::vector<TextInputFocus> reports;
    std::vector<std::uint64_t> evaluations;
};

TEST_F(AXTextFocusMonitorTest, FirstReportAlwaysGoesOutAndNumberingContinuesAcrossSessions) {
    start();
    executor.advance(1'000'000);
    ASSERT_EQ(reports.size(), 1u); // nothing focused: still reported once, then silence
    EXPECT_EQ(reports[0], (TextInputFocus{1, TextInputKind::none, std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(evaluations.size(), 5u); // at 0, 0.25, 0.5, 0.75 and 1.0 s

    monitor->stop();
    start();
    executor.advance(500'000);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].sequence, 2u);
    EXPECT_EQ(reports[1].kind, TextInputKind::none);
    EXPECT_EQ(events->starts, 2);
    EXPECT_EQ(events->stops, 1);
}

TEST_F(AXTextFocusMonitorTest, EventsMergeIntoOneEvaluationAtLeastAThirtiethApart) {
    start();
    executor.runUntilIdle();
    const std::uint64_t t0 = executor.now();
    ASSERT_EQ(evaluations, (std::vector<std::uint64_t>{t0}));

    executor.advance(10'000);
    for (int i = 0; i < 3; ++i) {
        events->fire(TextFocusEvent{TextFocusEvent::Accessibility{"AXSelectedTextChanged"}});
    }
    executor.advance(100'000);
    EXPECT_EQ(evaluations, (std::vector<std::uint64_t>{t0, t0 + frame30}));

    // Long after, an event evaluates at once.
    executor.advance(140'000); // the poll at 0.25 s
    executor.advance(40'000);
    events->fire(TextFocusEvent{TextFocusEvent::ApplicationActivated{}});
    executor.runUntilIdle();
    EXPECT_EQ(evaluations, (std::vector<std::uint64_t>{t0, t0 + frame30, t0 + 250'000, t0 + 290'000}));
}

TEST_F(AXTextFocusMonitorTest, BusyHoldsEvaluationsBackForASecondWhilePollsGoOn) {
    ax->set(FakeTextFocusAccessibility::systemWideID, "AXFocusedUIElement", TextFocusAXError::cannotComplete());
    start();
    executor.advance(900'000);
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(evaluations.size(), 1u); // polls at 0.25, 0.5, 0.75 s stop at the busy check

    focusField(1, 1500, 100, 200, 22);
    executor.advance(100'000); // the poll at 1.0 s evaluates again
    EXPECT_EQ(evaluations.size(), 2u);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].kind, TextInputKind::singleLine);
}

TEST_F(AXTextFocusMonitorTest, GeometryIsRelativeToTheDisplayAndRoundedToHundredths) {
    bounds[7] = DisplayRect{{1440, 0}, {1920, 1080}};
    struct Case {
        const char* name;
        DisplayRect field;
        std::optional<DisplayRect> caretBounds; // "AXBoundsForRange" at the caret (location 3)
        TextInputFocus expected;
    };
    const protocol::DisplayID id{7};
    const std::vector<Case> cases = {
        {"frame only", {{1500.123, 100.456}, {200, 22}}, std::nullopt,
         {0, TextInputKind::singleLine, id, DisplayRect{{60.12, 100.46}, {200, 22}}, std::nullopt}},
        {"halves away from zero", {{1436.665, 100}, {200, 22}}, std::nullopt,
         {0, TextInputKind::singleLine, id, DisplayRect{{-3.34, 100}, {200, 22}}, std::nullopt}},
        {"caret inside", {{1500, 100}, {200, 22}}, DisplayRect{{1510, 103}, {0, 16}},
         {0, TextInputKind::singleLine, id, DisplayRect{{60, 100}, {200, 22}}, DisplayRect{{70, 103}, {2, 16}}}},
        {"caret 30 points outside the frame is dropped", {{1500, 100}, {200, 22}}, DisplayRect{{1730, 103}, {0, 16}},
         {0, TextInputKind::singleLine, id, DisplayRect{{60, 100}, {200, 22}}, std::nullopt}},
        {"caret within 8 points stays", {{1500, 100}, {200, 22}}, DisplayRect{{1706, 103}, {0, 16}},
         {0, TextInputKind::singleLine, id, DisplayRect{{60, 100}, {200, 22}}, DisplayRect{{266, 103}, {2, 16}}}},
        {"midpoint on another display", {{100, 100}, {200, 22}}, DisplayRect{{110, 103}, {0, 16}},
         {0, TextInputKind::singleLine, std::nullopt, std::nullopt, std::nullopt}},
    };
    int element = 1;
    for (const Case& c : cases) {
        ++element;
        reports.clear();
        focusField(element, c.field.origin.x, c.field.origin.y, c.field.size.width, c.field.size.height);
        if (c.caretBounds) {
            ax->set(element, "AXSelectedTextRange", Value{Value::Range{3, 0}});
            ax->rangeBounds[{element, 3, 0}] = Value{Value::Rect{*c.caretBounds}};
        }
        monitor->stop();
        start();
        executor.advance(10'000);
        ASSERT_EQ(reports.size(), 1u) << c.name;
        TextInputFocus got = reports[0];
        got.sequence = 0;
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST_F(AXTextFocusMonitorTest, WithoutGeometryTheDisplayIsNamedAndUnknownBoundsComeFromTheSession) {
    ax->setFocused(1);
    ax->pids[1] = pid;
    ax->setString(1, "AXRole", "AXTextArea");
    start();
    executor.advance(10'000);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], (TextInputFocus{1, TextInputKind::multiLine, protocol::DisplayID{7}, std::nullopt, std::nullopt}));

    // No bounds for the display: the session's arrangement origin is used.
    ax->setRect(1, 1450, 10, 100, 50);
    executor.advance(250'000);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].elementRect, (DisplayRect{{10, 10}, {100, 50}}));

    // A display move re-evaluates at once with the new display.
    display.id = protocol::DisplayID{8};
    display.arrangementOrigin = {1400, 0};
    monitor->updateDisplay(display);
    executor.advance(frame30); // at most a thirtieth after the last evaluation
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[2].displayID, protocol::DisplayID{8});
    EXPECT_EQ(reports[2].elementRect, (DisplayRect{{50, 10}, {100, 50}}));
}

TEST_F(AXTextFocusMonitorTest, ObservesTheApplicationAndOnlyTextElementsThemselves) {
    ax->set(5, "AXWindow", Value{Value::Element{fakeElement(50)}});
    focusField(5, 1500, 100, 200, 22);
    start();
    executor.advance(10'000);
    ASSERT_EQ(events->observed.size(), 1u);
    EXPECT_EQ(events->observed[0], (TextFocusObservationTarget{pid, fakeElement(FakeTextFocusAccessibility::applicationID(pid)),
                                                               fakeElement(5), fakeElement(50)}));

    // The same target again makes no call; a button is watched through its application only.
    executor.advance(250'000);
    EXPECT_EQ(events->observed.size(), 1u);
    ax->setFocused(6);
    ax->pids[6] = pid;
    ax->setString(6, "AXRole", "AXButton");
    executor.advance(250'000);
    ASSERT_EQ(events->observed.size(), 2u);
    EXPECT_EQ(events->observed[1], (TextFocusObservationTarget{pid, fakeElement(FakeTextFocusAccessibility::applicationID(pid)),
                                                               std::nullopt, std::nullopt}));
}

TEST_F(AXTextFocusMonitorTest, PrimesEachProcessOnceAndReevaluatesAfterAFifthOfASecond) {
    const int app = FakeTextFocusAccessibility::applicationID(pid);
    ax->settable[{app, "AXManualAccessibility"}] = true;
    ax->setFocused(6);
    ax->pids[6] = pid;
    ax->setString(6, "AXRole", "AXButton");
    start();
    executor.runUntilIdle();
    const std::uint64_t t0 = executor.now();
    executor.advance(240'000);
    EXPECT_EQ(ax->writes, (std::vector<std::pair<int, std::string>>{{app, "AXManualAccessibility"}}));
    EXPECT_EQ(evaluations, (std::vector<std::uint64_t>{t0, t0 + 200'000}));
    executor.advance(1'000'000);
    EXPECT_EQ(ax->writes.size(), 1u);

    // A process whose switch cannot be set is asked once and never again.
    const std::int32_t other = 43;
    ax->setFocused(7);
    ax->pids[7] = other;
    ax->setString(7, "AXRole", "AXButton");
    ax->settable[{FakeTextFocusAccessibility::applicationID(other), "AXManualAccessibility"}] = false;
    executor.advance(1'000'000);
    EXPECT_EQ(std::count(ax->calls.begin(), ax->calls.end(), "settable AXManualAccessibility@100043"), 1);
    EXPECT_EQ(ax->writes.size(), 1u);
}

TEST_F(AXTextFocusMonitorTest, BundleIdentifiersAreCachedAbsentAnswersIncludedUpToABound) {
    const auto focusTextArea = [&](int id, std::int32_t p) {
        ax->setFocused(id);
        ax->pids[id] = p;
        ax->setString(id, "AXRole", "AXTextArea");
        events->fire(TextFocusEvent{TextFocusEvent::Accessibility{"AXFocusedUIElementChanged"}});
        executor.advance(frame30);
    };
    start();
    focusTextArea(1, 1);
    focusTextArea(2, 1); // another element of the same process: no bundle answer, from the cache
    EXPECT_EQ(ax->bundleLookups, 1);
    for (int p = 2; p <= 258; ++p) {
        focusTextArea(1000 + p, p);
    }
    EXPECT_EQ(ax->bundleLookups, 258);
    focusTextArea(3, 1); // the map held more than 256 entries and was emptied
    EXPECT_EQ(ax->bundleLookups, 259);
}

TEST_F(AXTextFocusMonitorTest, PermissionMissingClearsObservationAndReportsNothing) {
    focusField(5, 1500, 100, 200, 22);
    start();
    executor.advance(10'000);
    ASSERT_EQ(reports.size(), 1u);
    ax->trusted = false;
    ax->setRect(5, 1600, 100, 200, 22);
    executor.advance(250'000);
    EXPECT_EQ(reports.size(), 1u);
    ASSERT_EQ(events->observed.size(), 2u);
    EXPECT_EQ(events->observed[1], std::nullopt);
    ax->trusted = true;
    executor.advance(250'000);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].elementRect->origin.x, 160);
}

TEST_F(AXTextFocusMonitorTest, NothingReachesTheOldCallbackAfterStop) {
    start();
    executor.advance(10'000);
    ASSERT_EQ(reports.size(), 1u);
    const auto handler = events->handler();

    // Pending poll and evaluation: stopped before they fire.
    focusField(5, 1500, 100, 200, 22);
    events->fire(TextFocusEvent{TextFocusEvent::Accessibility{"AXFocusedUIElementChanged"}});
    monitor->stop();
    handler(TextFocusEvent{TextFocusEvent::ApplicationActivated{}}); // a late event
    executor.advance(2'000'000);
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_EQ(executor.pendingCount(), 0u);

    // A stop that returns while an evaluation is running silences its report.
    start();
    ax->setRect(5, 1600, 100, 200, 22);
    ax->onTrustCheck = [this] { monitor->stop(); };
    executor.advance(10'000);
    EXPECT_EQ(reports.size(), 1u);
}

TEST(AXTextFocusMonitorConcurrentTest, StartUpdateAndStopFromManyThreadsLeaveNothingRunning) {
    auto queue = std::make_shared<platform::AsioSerialQueue>("textfocus.monitor");
    auto ax = std::make_shared<FakeTextFocusAccessibility>();
    ax->setFocused(1);
    ax->pids[1] = pid;
    ax->setString(1, "AXRole", "AXTextField");
    ax->setRect(1, 10, 10, 100, 20);
    auto events = std::make_shared<testsupport::RecordingTextFocusEventSource>();
    auto monitor = std::make_shared<AXTextFocusMonitor>(
        queue, ax, events,
        std::make_shared<QueueTextFocusScheduler>(std::make_shared<QueueTextFocusScheduler::UptimeClock>()),
        AXTextFocusMonitor::DisplayBounds{});
    std::atomic<int> updates{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            protocol::DisplayInfo display;
            display.id = protocol::DisplayID{static_cast<std::uint32_t>(1 + t % 2)};
            display.size = {1280, 800};
            for (int i = 0; i < 100; ++i) {
                switch ((i + t) % 3) {
                case 0: monitor->start(display, [&](const TextInputFocus&) { updates.fetch_add(1); }); break;
                case 1: monitor->updateDisplay(display); break;
                default: monitor->stop(); break;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    monitor->stop();
    queue->runSync([] {});
    const int afterStop = updates.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // longer than a poll period
    queue->runSync([] {});
    EXPECT_EQ(updates.load(), afterStop);
}

} // namespace
} // namespace druvel::input
