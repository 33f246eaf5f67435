#include "app/input/CGEventInputInjector.h"

#include "platform/AsioSerialQueue.h"
#include "tests/app/input/InputTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace druvel::input {
namespace {

using namespace testing;

// A layout notifier the test fires by hand.
class FakeLayoutNotifier final : public KeyboardLayoutNotifying {
public:
    Token addObserver(std::function<void()> observer) override {
        std::lock_guard lock(mutex_);
        observers_[++next_] = std::move(observer);
        return next_;
    }
    void removeObserver(Token token) override {
        std::lock_guard lock(mutex_);
        removed.push_back(token);
        observers_.erase(token);
    }
    void fire() {
        std::map<Token, std::function<void()>> observers;
        {
            std::lock_guard lock(mutex_);
            observers = observers_;
        }
        for (auto& [token, observer] : observers) {
            observer();
        }
    }
    std::size_t observerCount() {
        std::lock_guard lock(mutex_);
        return observers_.size();
    }

    std::vector<Token> removed;

private:
    std::mutex mutex_;
    Token next_ = 0;
    std::map<Token, std::function<void()>> observers_;
};

class CGEventInputInjectorTest : public ::testing::Test {
protected:
    CGEventInputInjectorTest() {
        InputInjectionEngine::Dependencies deps;
        deps.poster = std::make_shared<HIDEventPoster>(backend);
        deps.eventSource = source;
        deps.displayBounds = [](DisplayID id) -> std::optional<DisplayRect> {
            if (id.rawValue == 1) {
                return DisplayRect{{0, 0}, {1920, 1080}};
            }
            return std::nullopt;
        };
        deps.now = [this] { return executor.now() * 1000; };
        deps.keyRepeat = std::make_shared<XServerKeyRepeatSettings>();
        deps.consoleLog = [this](const std::string& line) { logLines.push_back(line); };
        injector = std::make_unique<CGEventInputInjector>(std::move(deps), queue, notifier);
    }

    testsupport::ManualExecutor executor;
    std::shared_ptr<platform::SerialQueue> queue = executor.makeQueue(CGEventInputInjector::queueLabel);
    std::shared_ptr<testsupport::RecordingEventPoster> backend = std::make_shared<testsupport::RecordingEventPoster>();
    std::shared_ptr<testsupport::CountingEventSource> source = std::make_shared<testsupport::CountingEventSource>();
    std::shared_ptr<FakeLayoutNotifier> notifier = std::make_shared<FakeLayoutNotifier>();
    std::unique_ptr<CGEventInputInjector> injector;
    std::vector<std::string> logLines;

    std::vector<SyntheticEvent> run() {
        executor.runUntilIdle();
        return backend->take();
    }

    // The text typed by the key-downs that carry text, chunks joined.
    std::string typed() {
        std::string text;
        for (const SyntheticEvent& event : run()) {
            if (event.type == SyntheticEventType::keyDown && !event.unicodeString.empty()) {
                for (const char16_t unit : event.unicodeString) {
                    text.push_back(static_cast<char>(unit));
                }
            }
        }
        return text;
    }
};

TEST_F(CGEventInputInjectorTest, OnlyTheNewestQueuedMotionIsApplied) {
    run();
    injector->inject(motion(10, 1, 10, 10));
    injector->inject(motion(11, 1, 11, 10));
    injector->inject(motion(12, 1, 12, 10));
    EXPECT_EQ(injector->lastApplied(), InputSequence{0});
    EXPECT_EQ(run(), std::vector<SyntheticEvent>{moved(12, 10, 0, 0)});
    EXPECT_EQ(injector->lastApplied(), InputSequence{12});
}

TEST_F(CGEventInputInjectorTest, StaleMotionIsDroppedButOtherKindsAreAlwaysApplied) {
    injector->inject(motion(12, 1, 12, 10));
    run();
    injector->inject(motion(9, 1, 50, 50));
    injector->inject(keyEvent(9, 0x00, true));
    EXPECT_EQ(run(), std::vector<SyntheticEvent>{key(true, 0x00, 0x100)});
    EXPECT_EQ(injector->lastApplied(), InputSequence{12});
}

TEST_F(CGEventInputInjectorTest, AMotionQueuedBeforeAButtonMovesFirst) {
    injector->inject(motion(1, 1, 10, 10));
    injector->inject(press(2, 1, 10, 10, protocol::MouseButton::left, true));
    injector->inject(motion(3, 1, 20, 10));
    EXPECT_EQ(run(), (std::vector<SyntheticEvent>{
                         moved(10, 10, 0, 0),
                         button(SyntheticEventType::leftMouseDown, 0, 10, 10, 1, 1.0),
                         dragged(SyntheticEventType::leftMouseDragged, 0, 20, 10, 10, 0, 1),
                     }));
    EXPECT_EQ(injector->lastApplied(), InputSequence{3});
}

TEST_F(CGEventInputInjectorTest, SequencesCompareWithWrapAround) {
    injector->inject(motion(4'294'967'294u, 1, 10, 10));
    run();
    injector->inject(motion(2, 1, 20, 10));
    EXPECT_EQ(run().size(), 1u);
    EXPECT_EQ(injector->lastApplied(), InputSequence{2});
}

TEST_F(CGEventInputInjectorTest, ResetStartsANewEpochAtOnce) {
    injector->inject(keyEvent(100, 0x00, true));
    run();
    ASSERT_EQ(injector->lastApplied(), InputSequence{100});

    injector->inject(keyEvent(101, 0x01, true)); // queued in the old epoch
    injector->reset();
    EXPECT_EQ(injector->lastApplied(), InputSequence{0});
    injector->inject(motion(5, 1, 10, 10)); // any sequence is accepted again
    const auto posted = run();
    // The old key is applied, then released with the first key, then the new motion moves.
    EXPECT_EQ(posted, (std::vector<SyntheticEvent>{key(true, 0x01, 0x100), plainKey(false, 0x01, 0x100),
                                                   plainKey(false, 0x00, 0x100), moved(10, 10, 0, 0)}));
    EXPECT_EQ(injector->lastApplied(), InputSequence{5});
}

TEST_F(CGEventInputInjectorTest, EventsQueuedBeforeResetPublishNothing) {
    injector->inject(keyEvent(100, 0x00, true));
    injector->reset();
    run();
    EXPECT_EQ(injector->lastApplied(), InputSequence{0});
    injector->inject(keyEvent(3, 0x00, false));
    run();
    EXPECT_EQ(injector->lastApplied(), InputSequence{3});
}

TEST_F(CGEventInputInjectorTest, TextWaitingToBeTypedIsBoundedInEventsAndBytes) {
    run();
    // More texts than may wait: the first ones are typed in order, the rest dropped with one line.
    std::string expected;
    for (std::size_t i = 0; i < CGEventInputInjector::queuedTextLimit + 50; ++i) {
        const std::string text = "<" + std::to_string(i) + ">";
        if (i < CGEventInputInjector::queuedTextLimit) {
            expected += text;
        }
        injector->inject(protocol::TextInput{InputSequence{static_cast<std::uint32_t>(i + 1)}, text, {}});
    }
    // Other kinds are never held back by the text bound.
    injector->inject(keyEvent(1000, 0x01, true));
    injector->inject(keyEvent(1001, 0x01, false));
    EXPECT_EQ(logLines.size(), 1u);
    EXPECT_EQ(typed(), expected);
    EXPECT_EQ(injector->lastApplied(), InputSequence{1001});

    // Once all is typed the bound is free again; the bytes count as well as the events: four texts
    // of the largest size fill it, and one byte more is dropped, in a new burst with its own line.
    const std::string large(CGEventInputInjector::queuedTextByteLimit / 4, 'a');
    for (std::uint32_t i = 0; i < 4; ++i) {
        injector->inject(protocol::TextInput{InputSequence{2000 + i}, large, {}});
    }
    injector->inject(protocol::TextInput{InputSequence{2004}, "b", {}});
    EXPECT_EQ(logLines.size(), 2u);
    EXPECT_EQ(typed(), large + large + large + large);
    injector->inject(protocol::TextInput{InputSequence{2005}, "c", {}});
    EXPECT_EQ(typed(), "c");
    EXPECT_EQ(logLines.size(), 2u);
}

TEST_F(CGEventInputInjectorTest, ReleaseAllAndDisplaysRunOnTheQueue) {
    injector->setDisplays({displayInfo(2, 1920, 0, 1280, 800)});
    injector->inject(press(1, 2, 10, 10, protocol::MouseButton::right, true));
    injector->releaseAll();
    EXPECT_TRUE(backend->delivered().empty());
    EXPECT_EQ(run(), (std::vector<SyntheticEvent>{moved(1930, 10, 0, 0),
                                                  button(SyntheticEventType::rightMouseDown, 1, 1930, 10, 1, 1.0),
                                                  button(SyntheticEventType::rightMouseUp, 1, 1930, 10, 1, 0.0)}));
    injector->releaseAll();
    EXPECT_TRUE(run().empty());
}

TEST_F(CGEventInputInjectorTest, TemplatesArePrewarmedAndALayoutChangeCreatesTheNextPressAfresh) {
    run();
    EXPECT_EQ(source->keyboardEvents, 24);
    injector->inject(keyEvent(1, 0x00, true));
    injector->inject(keyEvent(2, 0x00, false));
    run();
    EXPECT_EQ(source->keyboardEvents, 24);

    notifier->fire();
    injector->inject(keyEvent(3, 0x00, true));
    EXPECT_EQ(run(), std::vector<SyntheticEvent>{key(true, 0x00, 0x100)});
    EXPECT_EQ(source->keyboardEvents, 25);
}

TEST_F(CGEventInputInjectorTest, TheLayoutObserverIsRemovedOnceWhenTheInjectorGoes) {
    EXPECT_EQ(notifier->observerCount(), 1u);
    injector.reset();
    EXPECT_EQ(notifier->removed, std::vector<KeyboardLayoutNotifying::Token>{1});
    EXPECT_EQ(notifier->observerCount(), 0u);
}

TEST_F(CGEventInputInjectorTest, WithoutASchedulerRepeatTimersRunOnTheInjectorsQueue) {
    InputInjectionEngine::Dependencies deps;
    deps.poster = std::make_shared<HIDEventPoster>(backend);
    deps.now = [] { return std::uint64_t{0}; };
    FakePreferences preferences;
    deps.keyRepeat = std::make_shared<UserKeyRepeatSettings>(preferences.reader());
    CGEventInputInjector repeating(std::move(deps), queue, nullptr);
    run();
    repeating.inject(keyEvent(1, 0x00, true));
    run();
    executor.advance(500'000);
    EXPECT_EQ(backend->take(), std::vector<SyntheticEvent>{key(true, 0x00, 0x100, 1)});
    repeating.inject(keyEvent(2, 0x00, false));
    run();
    executor.advance(1'000'000);
    EXPECT_TRUE(backend->take().empty());
}

// inject, reset and lastApplied from several threads at once against a real queue thread.
TEST(CGEventInputInjectorConcurrentTest, InjectResetAndLastAppliedFromManyThreads) {
    auto backend = std::make_shared<testsupport::RecordingEventPoster>();
    auto queue = std::make_shared<platform::AsioSerialQueue>(CGEventInputInjector::queueLabel);
    auto notifier = std::make_shared<FakeLayoutNotifier>();
    InputInjectionEngine::Dependencies deps;
    deps.poster = std::make_shared<HIDEventPoster>(backend);
    deps.displayBounds = [](DisplayID) -> std::optional<DisplayRect> { return DisplayRect{{0, 0}, {1000, 1000}}; };
    deps.now = [] { return std::uint64_t{0}; };
    deps.keyRepeat = std::make_shared<XServerKeyRepeatSettings>();
    auto injector = std::make_unique<CGEventInputInjector>(std::move(deps), queue, notifier);

    constexpr int perThread = 400;
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) {
            }
            for (int i = 1; i <= perThread; ++i) {
                const auto sequence = static_cast<std::uint32_t>(t * perThread + i);
                if (i % 3 == 0) {
                    injector->inject(keyEvent(sequence, 0x00, i % 2 == 0));
                } else {
                    injector->inject(motion(sequence, 1, i % 1000, t * 10.0));
                }
            }
        });
    }
    threads.emplace_back([&] {
        while (!go.load()) {
        }
        for (int i = 0; i < 50; ++i) {
            injector->reset();
            if (i % 10 == 0) {
                notifier->fire();
            }
            std::this_thread::yield();
        }
    });
    threads.emplace_back([&] {
        while (!go.load()) {
        }
        std::uint32_t reads = 0;
        for (int i = 0; i < 2000; ++i) {
            reads += injector->lastApplied().rawValue > 0 ? 1 : 0;
        }
        (void)reads;
    });
    go.store(true);
    for (auto& thread : threads) {
        thread.join();
    }

    // Once the queue drained, the last event of the current epoch is published.
    injector->reset();
    injector->inject(keyEvent(7, 0x00, true));
    queue->runSync([] {});
    EXPECT_EQ(injector->lastApplied(), InputSequence{7});
    for (const auto& event : backend->delivered()) {
        EXPECT_EQ(event.integerField(EventField::sourceUserData), injectedEventTag);
    }
    injector.reset();
    queue.reset();
}

} // namespace
} // namespace druvel::input
