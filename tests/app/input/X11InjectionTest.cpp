// The injector over the XTest backend and the XKB layout notifier, on the shared Xvfb.
#include "app/input/CGEventInputInjector.h"
#include "app/input/XTestEventPosterBackend.h"
#include "app/input/XkbLayoutNotifier.h"
#include "platform/AsioSerialQueue.h"
#include "tests/app/input/InputTestSupport.h"
#include "tests/app/input/X11Observer.h"
#include "tests/support/XvfbServer.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace druvel::input {
namespace {

using Kind = ObservedEvent::Kind;
using namespace testing;
using protocol::DisplayID;
using protocol::DisplayRect;
using protocol::InputSequence;

// Counts what reaches the real backend.
class CountingBackend final : public EventPosterBackend {
public:
    explicit CountingBackend(std::shared_ptr<EventPosterBackend> inner) : inner_(std::move(inner)) {}
    void deliver(const SyntheticEvent& event) override {
        if (event.type == SyntheticEventType::keyDown) {
            ++keyDowns;
        }
        inner_->deliver(event);
    }
    std::optional<protocol::DisplayPoint> currentPointerLocation() override { return inner_->currentPointerLocation(); }
    std::atomic<int> keyDowns{0};

private:
    std::shared_ptr<EventPosterBackend> inner_;
};

int setxkbmap(const std::string& display, const std::string& layout) {
    const pid_t pid = fork();
    if (pid == 0) {
        execlp("setxkbmap", "setxkbmap", "-display", display.c_str(), "-layout", layout.c_str(),
               static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

InputInjectionEngine::Dependencies dependencies(std::shared_ptr<EventPosterBackend> backend,
                                                std::shared_ptr<EventSource> source) {
    InputInjectionEngine::Dependencies deps;
    deps.poster = std::make_shared<HIDEventPoster>(std::move(backend));
    deps.eventSource = std::move(source);
    deps.displayBounds = [](DisplayID) -> std::optional<DisplayRect> { return DisplayRect{{0, 0}, {1280, 800}}; };
    deps.now = [] {
        return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    };
    deps.keyRepeat = std::make_shared<XServerKeyRepeatSettings>();
    return deps;
}

TEST(X11InjectionTest, AKeyHeldThroughTheInjectorRepeatsOnlyByTheServer) {
    DRUVEL_REQUIRE_XVFB(server);
    X11Observer observer(server->display());
    auto xtest = std::make_shared<XTestEventPosterBackend>(server->display());
    auto counting = std::make_shared<CountingBackend>(xtest);
    auto queue = std::make_shared<platform::AsioSerialQueue>(CGEventInputInjector::queueLabel);
    {
        CGEventInputInjector injector(dependencies(counting, std::make_shared<SyntheticEventSource>()), queue, nullptr);
        injector.inject(motion(1, 1, 640, 400));
        injector.inject(keyEvent(2, 0x00, true));
        std::this_thread::sleep_for(std::chrono::milliseconds(1600));
        injector.inject(keyEvent(3, 0x00, false));
        queue->runSync([] {});
        EXPECT_EQ(injector.lastApplied(), InputSequence{3});
    }
    int presses = 0;
    int releases = 0;
    for (const auto& e : observer.collect(4, 300)) {
        presses += e.kind == Kind::keyPress ? 1 : 0;
        releases += e.kind == Kind::keyRelease ? 1 : 0;
    }
    EXPECT_EQ(counting->keyDowns.load(), 1); // the host pressed once
    EXPECT_GT(presses, 1);                  // the server repeated it
    EXPECT_EQ(presses, releases);
    queue->runSync([&] { xtest.reset(); counting.reset(); });
}

TEST(X11InjectionTest, ALayoutSwitchEmptiesTheTemplateCacheAndKeysFollowTheirPlace) {
    DRUVEL_REQUIRE_XVFB(server);
    const std::string display = server->display();
    X11Observer observer(display);
    auto notifier = std::make_shared<XkbLayoutNotifier>(display);
    std::atomic<int> switches{0};
    auto queue = std::make_shared<platform::AsioSerialQueue>(CGEventInputInjector::queueLabel);
    auto source = std::make_shared<testsupport::CountingEventSource>();
    auto xtest = std::make_shared<XTestEventPosterBackend>(display);
    {
        CGEventInputInjector injector(dependencies(xtest, source), queue, notifier);
        // Observers are told in the order they were added: the injector has queued the emptying of
        // its cache by the time this count says a switch happened.
        const auto token = notifier->addObserver([&] { ++switches; });
        injector.inject(motion(1, 1, 640, 400));
        injector.inject(keyEvent(2, 0x10, true)); // the key right of T
        injector.inject(keyEvent(3, 0x10, false));
        queue->runSync([] {});
        const int created = source->keyboardEvents;
        const int reads = xtest->keymapReads();

        ASSERT_EQ(setxkbmap(display, "de"), 0);
        for (int i = 0; i < 1000 && switches.load() == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_GT(switches.load(), 0);
        queue->runSync([] {});
        injector.inject(keyEvent(4, 0x10, true));
        injector.inject(keyEvent(5, 0x10, false));
        queue->runSync([] {});
        EXPECT_GT(source->keyboardEvents, created); // the cached templates were dropped
        EXPECT_GT(xtest->keymapReads(), reads);

        std::vector<std::uint32_t> typed;
        for (const auto& e : observer.collect(4)) {
            if (e.kind == Kind::keyPress) {
                typed.push_back(observer.keysym(e));
            }
        }
        // Keys map by place: the key right of T is z on the German layout (QWERTZ).
        ASSERT_EQ(typed.size(), 2u);
        EXPECT_EQ(typed[1], 0x7au);
        notifier->removeObserver(token);
    }
    ASSERT_EQ(setxkbmap(display, "us"), 0);
    queue->runSync([&] { xtest.reset(); });
}

} // namespace
} // namespace druvel::input
