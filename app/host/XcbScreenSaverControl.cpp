#include "app/host/XcbScreenSaverControl.h"

#include <cstdlib>

#include <xcb/dpms.h>
#include <xcb/screensaver.h>

namespace druvel::host {

using input::XcbReply;

namespace {

bool present(xcb_connection_t* c, xcb_extension_t* extension) {
    const xcb_query_extension_reply_t* data = xcb_get_extension_data(c, extension);
    return data != nullptr && data->present != 0;
}

// Sends a request that needs no reply and waits for the server's verdict on it.
bool checked(xcb_connection_t* c, xcb_void_cookie_t cookie) {
    xcb_generic_error_t* error = xcb_request_check(c, cookie);
    if (error != nullptr) {
        std::free(error);
        return false;
    }
    return xcb_connection_has_error(c) == 0;
}

} // namespace

XcbScreenSaverControl::XcbScreenSaverControl(std::string displayName) : displayName_(std::move(displayName)) {}

XcbScreenSaverControl::~XcbScreenSaverControl() = default;

xcb_connection_t* XcbScreenSaverControl::connection() {
    if (connection_ && connection_->hasError()) {
        connection_.reset();
    }
    if (!connection_) {
        try {
            connection_ = std::make_unique<input::XcbConnection>(displayName_);
        } catch (const input::X11Error&) {
            return nullptr;
        }
    }
    return connection_->get();
}

bool XcbScreenSaverControl::suspend(bool suspended) {
    std::lock_guard lock(lock_);
    xcb_connection_t* c = connection();
    if (c == nullptr || !present(c, &xcb_screensaver_id)) {
        return false;
    }
    XcbReply<xcb_screensaver_query_version_reply_t> version(
        xcb_screensaver_query_version_reply(c, xcb_screensaver_query_version(c, 1, 1), nullptr));
    if (!version || !checked(c, xcb_screensaver_suspend_checked(c, suspended ? 1 : 0))) {
        return false;
    }
    if (!suspended) {
        // Nothing is held any more; the connection goes so that no suspension outlives this.
        connection_.reset();
    }
    return true;
}

void XcbScreenSaverControl::resetIdle() {
    std::lock_guard lock(lock_);
    xcb_connection_t* c = connection();
    if (c == nullptr) {
        return;
    }
    xcb_force_screen_saver(c, XCB_SCREEN_SAVER_RESET);
    if (present(c, &xcb_dpms_id)) {
        XcbReply<xcb_dpms_info_reply_t> info(xcb_dpms_info_reply(c, xcb_dpms_info(c), nullptr));
        if (info && info->state != 0) { // forcing a level needs DPMS enabled
            xcb_dpms_force_level(c, XCB_DPMS_DPMS_MODE_ON);
        }
    }
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

} // namespace druvel::host
