#pragma once

#include <string_view>

namespace druvel::hostcore {

// Keeps the display awake while a client watches it.
class DisplayWakeAsserting {
public:
    virtual ~DisplayWakeAsserting() = default;

    // Holds the display awake; a second acquire while one is held does nothing.
    virtual void acquire(std::string_view reason) = 0;
    // Lets the display sleep again; harmless when nothing is held.
    virtual void release() = 0;
    // Counts as activity of the local user, so a sleeping display wakes.
    virtual void declareUserActivity(std::string_view reason) = 0;
};

} // namespace druvel::hostcore
