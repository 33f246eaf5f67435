#pragma once

// The host's input injector: a thin front around one InputInjectionEngine. It accepts events from
// any thread, drops pointer motion that is already superseded (at admission against the last
// applied and the newest queued motion, and again on the queue when a newer motion waits behind
// it), applies every accepted event on one serial queue, and publishes the sequence of the last
// applied event under a lock. reset starts a new epoch: lastApplied reads 0 at once, and events
// queued before it are still applied but publish nothing. A keyboard-layout change empties the
// engine's keyboard-event cache on the queue.
//
// Typed text waits for the queue within a bound: at most queuedTextLimit text events holding at
// most queuedTextByteLimit bytes of UTF-8 (so at most that many characters). A text that does not
// fit is dropped whole, never cut, so what is kept is typed in order and complete. The first drop
// of a burst writes one line to the console log; the burst ends when every waiting text has been
// typed.

#include "app/input/InputInjectionEngine.h"
#include "app/input/KeyboardLayoutNotifying.h"
#include "hostcore/InputInjecting.h"
#include "platform/SerialQueue.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace druvel::input {

class CGEventInputInjector final : public hostcore::InputInjecting {
public:
    // The label of the injector's queue.
    static constexpr const char* queueLabel = "input.inject";
    // Text events that may wait for the queue, and the UTF-8 bytes they may hold together.
    static constexpr std::size_t queuedTextLimit = 128;
    static constexpr std::size_t queuedTextByteLimit = 256 * 1024;

    // `queue` runs every engine call. Without a scheduler in `deps`, key-repeat timers are put on
    // `queue`. `layoutNotifier` may be null (no layout tracking).
    CGEventInputInjector(InputInjectionEngine::Dependencies deps, std::shared_ptr<platform::SerialQueue> queue,
                         std::shared_ptr<KeyboardLayoutNotifying> layoutNotifier);
    ~CGEventInputInjector() override;

    CGEventInputInjector(const CGEventInputInjector&) = delete;
    CGEventInputInjector& operator=(const CGEventInputInjector&) = delete;

    void inject(const protocol::InputEvent& event) override;
    void releaseAll() override;
    void reset() override;
    protocol::InputSequence lastApplied() const override;
    void setDisplays(const std::vector<protocol::DisplayInfo>& displays) override;

    // What callers on other threads read and write, under the published lock.
    struct Published {
        protocol::InputSequence lastApplied;
        bool hasApplied = false;
        std::uint64_t epoch = 0;
        std::int64_t enqueued = 0;
        std::optional<protocol::InputSequence> newestQueuedMotion;
        // Text events waiting for the queue and their bytes; whether a burst of drops is going on.
        std::size_t queuedTexts = 0;
        std::size_t queuedTextBytes = 0;
        bool droppingText = false;
    };

    // State shared with the work on the queue, which may outlive the injector.
    struct State {
        std::shared_ptr<platform::SerialQueue> queue;
        std::shared_ptr<InputInjectionEngine> engine;
        std::function<void(const std::string&)> consoleLog;
        mutable std::mutex publishedLock;
        Published published;
    };

private:
    static void applyOnQueue(const std::shared_ptr<State>& state, const protocol::InputEvent& event,
                             std::uint64_t epoch);

    std::shared_ptr<State> state_;
    std::shared_ptr<KeyboardLayoutNotifying> layoutNotifier_;
    std::mutex observerLock_;
    std::optional<KeyboardLayoutNotifying::Token> inputSourceObserver_;
};

} // namespace druvel::input
