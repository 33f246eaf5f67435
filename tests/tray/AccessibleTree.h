#pragma once

// What an assistive technology reads from the host's windows: the accessibility tree of one
// application through libatspi (the test process's own connection to the accessibility bus of the
// session bus it runs on). Every lookup walks the tree afresh, with libatspi's caches cleared, so
// a polled lookup sees texts that changed since the last one. Main thread only.

#include "tests/tray/X11Screen.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace druvel::traytest {

// One element as read at the time of the lookup.
struct AccessibleNode {
    std::string role; // libatspi's role name: "push button", "label", "frame", ...
    std::string name;
    std::string description;
    std::string text; // of the text interface, when the element has one
    ScreenRect extents;
    bool showing = false;
};

class AccessibleTree {
public:
    // Connects to the accessibility bus; the reason when it cannot, none when connected.
    static std::optional<std::string> connect();

    // Qt lists no popup window (the tray's menu) among its application's children: while watching,
    // the windows shown meanwhile are found through their events, as an assistive technology finds
    // them, and their elements are looked up too.
    static void watchForWindows(bool on);

    // The showing elements of the application whose name is `application`, depth first.
    static std::vector<AccessibleNode> showingElements(const std::string& application);
    // The first showing element of the role (any role when empty) whose name is `named` and for
    // which `matches` holds, polled until `limit` passes.
    static std::optional<AccessibleNode> waitFor(const std::string& application, const std::string& role,
                                                 const std::function<bool(const std::string&)>& named,
                                                 const std::function<bool(const AccessibleNode&)>& matches,
                                                 std::chrono::milliseconds limit);
    // The names of the applications on the bus, for messages.
    static std::vector<std::string> applications();
    // Every showing element as "role 'name' text [extents]" lines, for messages.
    static std::string dump(const std::string& application);
};

} // namespace druvel::traytest
