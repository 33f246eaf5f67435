#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace druvel::input {

// A pending key-repeat timer.
class InjectionTimer {
public:
    virtual ~InjectionTimer() = default;
    // The handler never runs once this returns, unless it is already running; idempotent.
    virtual void cancel() = 0;
};

// One-shot timers of the injection engine, in nanoseconds, firing on the injector's queue.
class InjectionScheduling {
public:
    virtual ~InjectionScheduling() = default;

    virtual std::shared_ptr<InjectionTimer> schedule(std::uint64_t afterNanoseconds, std::function<void()> handler) = 0;
};

} // namespace druvel::input
