#pragma once

#include "app/input/KeyboardLayoutNotifying.h"
#include "app/input/XcbConnection.h"
#include "app/input/XcbEventThread.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace druvel::input {

// Tells when the keyboard layout changed on X11: a new keyboard description, new layout names
// (setxkbmap and the desktop's layout switchers load one) or another active group. Listens on a
// connection of its own on a thread of its own, where observers are called (never under a lock).
// The thread sleeps on that connection, so it is among the first to see the server go away: it
// tells `connectionLost` (on its thread) and ends.
class XkbLayoutNotifier final : public KeyboardLayoutNotifying {
public:
    // Throws X11Error when the display cannot be reached or lacks XKEYBOARD.
    explicit XkbLayoutNotifier(const std::string& displayName = {}, std::function<void()> connectionLost = {});
    // Stops and joins the thread; no observer runs after it returns.
    ~XkbLayoutNotifier() override;

    XkbLayoutNotifier(const XkbLayoutNotifier&) = delete;
    XkbLayoutNotifier& operator=(const XkbLayoutNotifier&) = delete;

    Token addObserver(std::function<void()> observer) override;
    void removeObserver(Token token) override;

private:
    // Notes whether an event read on the event thread changes the layout.
    void read(const xcb_generic_event_t& event);
    void notifyObservers();

    XcbConnection connection_;
    std::uint8_t xkbFirstEvent_ = 0;
    bool changed_ = false; // event thread only
    std::mutex lock_;
    Token nextToken_ = 0;
    std::map<Token, std::function<void()>> observers_;
    // Last: stopped and joined before the observers go.
    std::optional<XcbEventThread> events_;
};

} // namespace druvel::input
