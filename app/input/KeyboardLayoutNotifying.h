#pragma once

#include <cstdint>
#include <functional>

namespace druvel::input {

// Tells when the user's keyboard layout changed (on X11: the XKB keymap or group). Observers are
// called on the notifier's own thread.
class KeyboardLayoutNotifying {
public:
    using Token = std::uint64_t;

    virtual ~KeyboardLayoutNotifying() = default;

    virtual Token addObserver(std::function<void()> observer) = 0;
    // Forgets the observer; an unknown token changes nothing.
    virtual void removeObserver(Token token) = 0;
};

} // namespace druvel::input
