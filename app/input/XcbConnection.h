#pragma once

#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace druvel::input {

// The X display could not be used: no connection, or an extension the backend needs is missing.
class X11Error : public std::runtime_error {
public:
    enum class Case { connectionFailed, extensionMissing, requestFailed };

    X11Error(Case kind, std::string detail);

    Case kind() const { return kind_; }
    const std::string& detail() const { return detail_; }
    // "connectionFailed(display: :5)", "extensionMissing(name: XTEST)", "requestFailed(request: ...)".
    std::string description() const;

private:
    Case kind_;
    std::string detail_;
};

// One connection to the X server, owned by one backend. Not shared between backends, so that no
// two queues ever touch the same connection.
class XcbConnection {
public:
    // `displayName` empty means $DISPLAY. `onLost` (may be empty) is told once, by lost(), that the
    // connection broke. Throws X11Error when no connection can be made.
    explicit XcbConnection(const std::string& displayName, std::function<void()> onLost = {});
    ~XcbConnection();

    XcbConnection(const XcbConnection&) = delete;
    XcbConnection& operator=(const XcbConnection&) = delete;

    xcb_connection_t* get() const { return connection_; }
    xcb_window_t root() const { return root_; }
    // Whether the connection broke (the server went away).
    bool hasError() const;
    // The same, telling onLost the first time the connection is found broken: the owner's way of
    // reporting that the display went away.
    bool lost();

private:
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    std::function<void()> onLost_;
    std::atomic<bool> reported_{false};
};

// Frees a reply or event that xcb allocated.
struct XcbFree {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, XcbFree>;

} // namespace druvel::input
