#include "app/input/SystemTextFocusEventSource.h"

#include "tests/support/FakeTextFocusAccessibility.h"

#include <gtest/gtest.h>

namespace druvel::input {
namespace {

using testsupport::fakeElement;

// Records every platform call as a line; notifications refused per (element, name).
class FakeObserverPlatform final : public TextFocusObserverPlatform {
public:
    struct FakeObserver final : Observer {
        std::int32_t pid;
        std::function<void(const std::string&)> callback;
    };

    void startRunLoopThread() override { log.push_back("thread"); }
    bool isElement(const TextFocusElementRef& element) override {
        return dynamic_cast<const testsupport::FakeTextFocusElement*>(element.raw.get()) != nullptr;
    }
    std::unique_ptr<Observer> createObserver(std::int32_t pid, std::function<void(const std::string&)> callback) override {
        log.push_back("create " + std::to_string(pid));
        if (failCreate) {
            return nullptr;
        }
        auto observer = std::make_unique<FakeObserver>();
        observer->pid = pid;
        observer->callback = callback;
        lastCallback = std::move(callback);
        return observer;
    }
    std::int32_t addNotification(Observer&, const TextFocusElementRef& element, const std::string& name) override {
        const int id = idOf(element);
        log.push_back("add " + name + "@" + std::to_string(id));
        const auto it = results.find({id, name});
        return it == results.end() ? 0 : it->second;
    }
    void removeNotification(Observer&, const TextFocusElementRef& element, const std::string& name) override {
        log.push_back("remove " + name + "@" + std::to_string(idOf(element)));
    }
    void removeObserver(Observer& observer) override {
        log.push_back("drop " + std::to_string(static_cast<FakeObserver&>(observer).pid));
    }
    std::shared_ptr<void> addApplicationActivationObserver(std::function<void()> callback) override {
        log.push_back("workspace");
        activation = std::move(callback);
        return std::make_shared<int>(1);
    }
    void removeApplicationActivationObserver(const std::shared_ptr<void>&) override { log.push_back("unworkspace"); }

    static int idOf(const TextFocusElementRef& element) {
        return dynamic_cast<const testsupport::FakeTextFocusElement&>(*element.raw).id;
    }

    std::vector<std::string> log;
    std::map<std::pair<int, std::string>, std::int32_t> results;
    bool failCreate = false;
    std::function<void(const std::string&)> lastCallback;
    std::function<void()> activation;
};

class SystemTextFocusEventSourceTest : public ::testing::Test {
protected:
    std::vector<std::string> take() {
        auto out = std::move(platform->log);
        platform->log.clear();
        return out;
    }
    void startSource() {
        source.start([this](const TextFocusEvent& event) { received.push_back(event); });
    }

    std::shared_ptr<FakeObserverPlatform> platform = std::make_shared<FakeObserverPlatform>();
    SystemTextFocusEventSource source{platform};
    std::vector<TextFocusEvent> received;
    const TextFocusElementRef app = fakeElement(100);
};

using Lines = std::vector<std::string>;

TEST_F(SystemTextFocusEventSourceTest, RegistrationsFollowTheTargetBySetDifference) {
    startSource();
    EXPECT_EQ(take(), (Lines{"thread", "workspace"}));

    source.observe(TextFocusObservationTarget{7, app, std::nullopt, std::nullopt});
    EXPECT_EQ(take(), (Lines{"create 7", "add AXFocusedUIElementChanged@100", "add AXFocusedWindowChanged@100"}));

    source.observe(TextFocusObservationTarget{7, app, fakeElement(1), fakeElement(2)});
    EXPECT_EQ(take(), (Lines{"add AXSelectedTextChanged@1", "add AXValueChanged@1", "add AXUIElementDestroyed@1",
                             "add AXMoved@2", "add AXResized@2"}));
    source.observe(TextFocusObservationTarget{7, app, fakeElement(1), fakeElement(2)});
    EXPECT_EQ(take(), Lines{});

    source.observe(TextFocusObservationTarget{7, app, fakeElement(3), fakeElement(2)});
    Lines lines = take();
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (Lines{"add AXSelectedTextChanged@3", "add AXUIElementDestroyed@3", "add AXValueChanged@3",
                            "remove AXSelectedTextChanged@1", "remove AXUIElementDestroyed@1", "remove AXValueChanged@1"}));

    // Another process: a new observer, everything registered afresh.
    source.observe(TextFocusObservationTarget{8, fakeElement(101), std::nullopt, std::nullopt});
    lines = take();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 4], "drop 7");
    EXPECT_EQ(Lines(lines.end() - 3, lines.end()),
              (Lines{"create 8", "add AXFocusedUIElementChanged@101", "add AXFocusedWindowChanged@101"}));

    // No target removes everything, the workspace observer stays until stop.
    source.observe(std::nullopt);
    lines = take();
    EXPECT_EQ(lines.back(), "drop 8");
    platform->activation();
    EXPECT_EQ(received, (std::vector<TextFocusEvent>{TextFocusEvent{TextFocusEvent::ApplicationActivated{}}}));
}

TEST_F(SystemTextFocusEventSourceTest, SelectionChangesFallBackToTheApplication) {
    startSource();
    take();
    platform->results[{1, "AXSelectedTextChanged"}] = TextFocusAXError::codeNotificationUnsupported;
    platform->results[{1, "AXValueChanged"}] = TextFocusAXError::codeNotificationAlreadyRegistered;
    platform->results[{2, "AXMoved"}] = TextFocusAXError::codeNotificationUnsupported;
    platform->results[{1, "AXUIElementDestroyed"}] = TextFocusAXError::codeFailure;
    source.observe(TextFocusObservationTarget{7, app, fakeElement(1), fakeElement(2)});
    EXPECT_EQ(take(), (Lines{"create 7", "add AXFocusedUIElementChanged@100", "add AXFocusedWindowChanged@100",
                             "add AXSelectedTextChanged@1", "add AXSelectedTextChanged@100", "add AXValueChanged@1",
                             "add AXUIElementDestroyed@1", "add AXMoved@2", "add AXResized@2"}));

    // What was refused is tried again only when a later target recomputes the wanted set; what
    // was recorded (the already registered one included) is removed on clearing.
    source.observe(TextFocusObservationTarget{7, app, fakeElement(1), fakeElement(2)});
    Lines lines = take();
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (Lines{"add AXMoved@2", "add AXSelectedTextChanged@1", "add AXSelectedTextChanged@100",
                            "add AXUIElementDestroyed@1", "remove AXSelectedTextChanged@100"}));
    source.stop();
    lines = take();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "remove AXValueChanged@1"), lines.end());
}

TEST_F(SystemTextFocusEventSourceTest, AfterStopLateCallbacksCallNothingAndRestartReusesTheThread) {
    startSource();
    source.observe(TextFocusObservationTarget{7, app, std::nullopt, std::nullopt});
    const auto notify = platform->lastCallback;
    const auto activate = platform->activation;
    notify("AXFocusedUIElementChanged");
    EXPECT_EQ(received.size(), 1u);

    source.stop();
    notify("AXFocusedUIElementChanged");
    activate();
    EXPECT_EQ(received.size(), 1u);
    take();

    startSource();
    EXPECT_EQ(take(), (Lines{"workspace"})); // no second thread
    activate();
    EXPECT_EQ(received.size(), 2u);
}

TEST_F(SystemTextFocusEventSourceTest, AFailedObserverIsRetriedByTheNextObserve) {
    startSource();
    take();
    platform->failCreate = true;
    source.observe(TextFocusObservationTarget{7, app, std::nullopt, std::nullopt});
    EXPECT_EQ(take(), (Lines{"create 7"}));
    platform->failCreate = false;
    source.observe(TextFocusObservationTarget{7, app, std::nullopt, std::nullopt});
    EXPECT_EQ(take(), (Lines{"create 7", "add AXFocusedUIElementChanged@100", "add AXFocusedWindowChanged@100"}));
}

} // namespace
} // namespace druvel::input
