#include "app/input/XFixesCursorReader.h"

#include "app/input/CursorImageEncoding.h"

#include <xcb/xfixes.h>

namespace druvel::input {

XFixesCursorReader::XFixesCursorReader(const std::string& displayName, std::shared_ptr<RandrDisplayBounds> displays)
    : connection_(displayName), displays_(std::move(displays)) {
    xcb_connection_t* c = connection_.get();
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (xfixes == nullptr || xfixes->present == 0) {
        throw X11Error(X11Error::Case::extensionMissing, "XFIXES");
    }
    xfixesFirstEvent_ = xfixes->first_event;
    XcbReply<xcb_xfixes_query_version_reply_t> version(
        xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr));
    if (!version || version->major_version < 1) {
        throw X11Error(X11Error::Case::extensionMissing, "XFIXES");
    }
    xcb_xfixes_select_cursor_input(c, connection_.root(), XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
    if (!displays_) {
        displays_ = std::make_shared<RandrDisplayBounds>(displayName);
    }
    // The serial of the cursor shown now; later changes arrive as events.
    XcbReply<xcb_xfixes_get_cursor_image_reply_t> image(
        xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr));
    if (image) {
        serial_ = image->cursor_serial;
    }
}

std::optional<protocol::DisplayPoint> XFixesCursorReader::cursorLocation() {
    xcb_connection_t* c = connection_.get();
    XcbReply<xcb_query_pointer_reply_t> reply(xcb_query_pointer_reply(c, xcb_query_pointer(c, connection_.root()), nullptr));
    if (!reply || reply->same_screen == 0) {
        return std::nullopt;
    }
    return protocol::DisplayPoint{static_cast<double>(reply->root_x), static_cast<double>(reply->root_y)};
}

protocol::DisplayRect XFixesCursorReader::displayBounds(protocol::DisplayID display) {
    return displays_->bounds(display).value_or(protocol::DisplayRect{});
}

bool XFixesCursorReader::isCursorVisible() { return true; }

void XFixesCursorReader::readPendingEvents() {
    while (xcb_generic_event_t* raw = xcb_poll_for_event(connection_.get())) {
        XcbReply<xcb_generic_event_t> event(raw);
        if ((event->response_type & 0x7F) == xfixesFirstEvent_ + XCB_XFIXES_CURSOR_NOTIFY) {
            serial_ = reinterpret_cast<const xcb_xfixes_cursor_notify_event_t*>(event.get())->cursor_serial;
        }
    }
}

std::optional<std::int64_t> XFixesCursorReader::cursorSeed() {
    readPendingEvents();
    return serial_;
}

std::optional<CursorImageSnapshot> XFixesCursorReader::cursorImage(double scale) {
    if (!(scale > 0)) {
        return std::nullopt;
    }
    xcb_connection_t* c = connection_.get();
    XcbReply<xcb_xfixes_get_cursor_image_reply_t> reply(
        xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr));
    if (!reply || reply->width == 0 || reply->height == 0) {
        return std::nullopt;
    }
    const auto count = static_cast<std::size_t>(reply->width) * reply->height;
    if (static_cast<std::size_t>(xcb_xfixes_get_cursor_image_cursor_image_length(reply.get())) < count) {
        return std::nullopt;
    }
    CursorImageSnapshot snapshot;
    snapshot.image.width = reply->width;
    snapshot.image.height = reply->height;
    snapshot.image.premultipliedRGBA =
        premultipliedRGBAFromARGB(xcb_xfixes_get_cursor_image_cursor_image(reply.get()), count);
    snapshot.pointSize = {reply->width / scale, reply->height / scale};
    snapshot.hotspot = {reply->xhot / scale, reply->yhot / scale};
    return snapshot;
}

} // namespace druvel::input
