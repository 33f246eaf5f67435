#include "app/host/X11CapabilityChecker.h"

#include "app/input/XcbConnection.h"

#include <xcb/xtest.h>

#include <memory>

namespace druvel::host {

using input::XcbConnection;
using input::XcbReply;

namespace {

std::unique_ptr<XcbConnection> connect(const std::string& displayName) {
    try {
        return std::make_unique<XcbConnection>(displayName);
    } catch (const input::X11Error&) {
        return nullptr;
    }
}

} // namespace

X11CapabilityChecker::X11CapabilityChecker(std::string displayName) : displayName_(std::move(displayName)) {}

bool X11CapabilityChecker::preflightScreenCaptureAccess() {
    const auto connection = connect(displayName_);
    if (!connection) {
        return false;
    }
    xcb_connection_t* c = connection->get();
    XcbReply<xcb_get_image_reply_t> image(xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, connection->root(), 0, 0, 1, 1, ~0u), nullptr));
    return image != nullptr;
}

bool X11CapabilityChecker::preflightPostEventAccess() {
    const auto connection = connect(displayName_);
    if (!connection) {
        return false;
    }
    const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(connection->get(), &xcb_test_id);
    return xtest != nullptr && xtest->present != 0;
}

} // namespace druvel::host
