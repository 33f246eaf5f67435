#include "app/input/XcbConnection.h"

#include <cstdlib>
#include <utility>

namespace druvel::input {

namespace {
const char* caseName(X11Error::Case kind) {
    switch (kind) {
    case X11Error::Case::connectionFailed:
        return "connectionFailed(display: ";
    case X11Error::Case::extensionMissing:
        return "extensionMissing(name: ";
    case X11Error::Case::requestFailed:
        return "requestFailed(request: ";
    }
    return "unknown(";
}
} // namespace

X11Error::X11Error(Case kind, std::string detail)
    : std::runtime_error(std::string(caseName(kind)) + detail + ")"), kind_(kind), detail_(std::move(detail)) {}

std::string X11Error::description() const { return std::string(caseName(kind_)) + detail_ + ")"; }

XcbConnection::XcbConnection(const std::string& displayName, std::function<void()> onLost)
    : onLost_(std::move(onLost)) {
    int screenNumber = 0;
    connection_ = xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber);
    if (xcb_connection_has_error(connection_) != 0) {
        xcb_disconnect(connection_);
        connection_ = nullptr;
        const char* env = std::getenv("DISPLAY");
        throw X11Error(X11Error::Case::connectionFailed, displayName.empty() ? (env ? env : "") : displayName);
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    for (int i = 0; i < screenNumber && it.rem > 0; ++i) {
        xcb_screen_next(&it);
    }
    root_ = it.data->root;
}

XcbConnection::~XcbConnection() {
    if (connection_ != nullptr) {
        xcb_disconnect(connection_);
    }
}

bool XcbConnection::hasError() const { return xcb_connection_has_error(connection_) != 0; }

bool XcbConnection::lost() {
    if (!hasError()) {
        return false;
    }
    if (onLost_ && !reported_.exchange(true)) {
        onLost_();
    }
    return true;
}

} // namespace druvel::input
