#pragma once

#include "app/input/KeyboardLayoutNotifying.h"
#include "app/input/XcbConnection.h"

#include <map>
#include <mutex>
#include <string>
#include <thread>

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
    void run();
    void notifyObservers();

    XcbConnection connection_;
    std::uint8_t xkbFirstEvent_ = 0;
    int wakePipe_[2] = {-1, -1};
    std::mutex lock_;
    Token nextToken_ = 0;
    std::map<Token, std::function<void()>> observers_;
    std::thread thread_;
};

} // namespace druvel::input
