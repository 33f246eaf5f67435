#pragma once

#include "app/input/SyntheticEvent.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace druvel::input {

// Every event the host posts carries this tag ("DRVL") in its source user data field, so that the
// host's own monitors can tell injected input from the local user's.
inline constexpr std::int64_t injectedEventTag = 0x4452564C;

// The only way events leave the engine.
class EventPosting {
public:
    virtual ~EventPosting() = default;

    // Sets the event's flags to exactly `flags`, tags it and posts it. Never blocks.
    virtual void post(SyntheticEvent event, std::uint64_t flags) = 0;
    // The pointer's current global position in points; absent when it cannot be read.
    virtual std::optional<protocol::DisplayPoint> currentPointerLocation() = 0;
};

// What turns finished events into input of the window system (XTest on X11; a recorder in tests).
// Called only from the injector's queue.
class EventPosterBackend {
public:
    virtual ~EventPosterBackend() = default;

    virtual void deliver(const SyntheticEvent& event) = 0;
    virtual std::optional<protocol::DisplayPoint> currentPointerLocation() = 0;
};

// The production EventPosting: stamps the flags and the tag, then hands the event to its backend.
class HIDEventPoster final : public EventPosting {
public:
    explicit HIDEventPoster(std::shared_ptr<EventPosterBackend> backend);

    void post(SyntheticEvent event, std::uint64_t flags) override;
    std::optional<protocol::DisplayPoint> currentPointerLocation() override;

private:
    std::shared_ptr<EventPosterBackend> backend_;
};

} // namespace druvel::input
