#pragma once

#include "app/input/EventPosting.h"
#include "app/input/EventSource.h"
#include "app/input/InjectionScheduling.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace druvel::testsupport {

// The window-system end of event posting, for tests: keeps every delivered event in order and
// reports a pointer position the test sets. Header-only: it lives on the input area's types.
class RecordingEventPoster final : public input::EventPosterBackend {
public:
    void deliver(const input::SyntheticEvent& event) override {
        std::lock_guard lock(mutex_);
        delivered_.push_back(event);
    }
    std::optional<protocol::DisplayPoint> currentPointerLocation() override {
        std::lock_guard lock(mutex_);
        ++pointerReads_;
        return pointer_;
    }

    void setPointer(std::optional<protocol::DisplayPoint> pointer) {
        std::lock_guard lock(mutex_);
        pointer_ = pointer;
    }
    std::vector<input::SyntheticEvent> delivered() const {
        std::lock_guard lock(mutex_);
        return delivered_;
    }
    // Returns what was delivered so far and forgets it.
    std::vector<input::SyntheticEvent> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(delivered_, {});
    }
    int pointerReads() const {
        std::lock_guard lock(mutex_);
        return pointerReads_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<input::SyntheticEvent> delivered_;
    std::optional<protocol::DisplayPoint> pointer_;
    int pointerReads_ = 0;
};

// An event source that counts what it creates and can be told to fail.
class CountingEventSource final : public input::EventSource {
public:
    std::optional<input::SyntheticEvent> createMouseEvent(input::SyntheticEventType type,
                                                          protocol::DisplayPoint location,
                                                          std::uint32_t mouseButton) override {
        ++mouseEvents;
        if (failMouse) {
            return std::nullopt;
        }
        return real_.createMouseEvent(type, location, mouseButton);
    }
    std::optional<input::SyntheticEvent> createKeyboardEvent(std::uint16_t keyCode, bool isDown) override {
        ++keyboardEvents;
        if (failKeyboard) {
            return std::nullopt;
        }
        return real_.createKeyboardEvent(keyCode, isDown);
    }
    std::optional<input::SyntheticEvent> createScrollWheelEvent(input::ScrollEventUnit unit, std::uint32_t wheelCount,
                                                                std::int32_t wheel1, std::int32_t wheel2,
                                                                std::int32_t wheel3) override {
        return real_.createScrollWheelEvent(unit, wheelCount, wheel1, wheel2, wheel3);
    }

    int mouseEvents = 0;
    int keyboardEvents = 0;
    bool failMouse = false;
    bool failKeyboard = false;

private:
    input::SyntheticEventSource real_;
};

// Records the delay of every timer asked for and hands the timer to `inner` (usually a
// DispatchInjectionScheduler on a manual queue).
class RecordingInjectionScheduler final : public input::InjectionScheduling {
public:
    explicit RecordingInjectionScheduler(std::shared_ptr<input::InjectionScheduling> inner) : inner_(std::move(inner)) {}

    std::shared_ptr<input::InjectionTimer> schedule(std::uint64_t afterNanoseconds,
                                                    std::function<void()> handler) override {
        delays.push_back(afterNanoseconds);
        return inner_->schedule(afterNanoseconds, std::move(handler));
    }

    std::vector<std::uint64_t> delays;

private:
    std::shared_ptr<input::InjectionScheduling> inner_;
};

} // namespace druvel::testsupport
