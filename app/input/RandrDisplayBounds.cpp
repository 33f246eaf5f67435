#include "app/input/RandrDisplayBounds.h"

#include "app/input/RandrMonitors.h"

#include <xcb/randr.h>

namespace druvel::input {

RandrDisplayBounds::RandrDisplayBounds(const std::string& displayName) : connection_(displayName) {
    xcb_connection_t* c = connection_.get();
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
    if (randr == nullptr || randr->present == 0) {
        throw X11Error(X11Error::Case::extensionMissing, "RANDR");
    }
    randrFirstEvent_ = randr->first_event;
    XcbReply<xcb_randr_query_version_reply_t> version(
        xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
    if (!version || (version->major_version == 1 && version->minor_version < 5)) {
        throw X11Error(X11Error::Case::extensionMissing, "RANDR 1.5");
    }
    xcb_randr_select_input(c, connection_.root(),
                           XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                               XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
    xcb_flush(c);
}

std::optional<protocol::DisplayRect> RandrDisplayBounds::bounds(protocol::DisplayID display) {
    std::lock_guard lock(lock_);
    readPendingEvents();
    if (stale_) {
        loadMonitors();
    }
    const auto found = monitors_.find(display.rawValue);
    if (found == monitors_.end()) {
        return std::nullopt;
    }
    return found->second;
}

void RandrDisplayBounds::readPendingEvents() {
    while (xcb_generic_event_t* raw = xcb_poll_for_event(connection_.get())) {
        XcbReply<xcb_generic_event_t> event(raw);
        const std::uint8_t type = event->response_type & 0x7F;
        if (type == randrFirstEvent_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY || type == randrFirstEvent_ + XCB_RANDR_NOTIFY) {
            stale_ = true;
        }
    }
}

void RandrDisplayBounds::loadMonitors() {
    const auto monitors = readRandrMonitors(connection_.get(), connection_.root());
    if (!monitors) {
        return; // keep what we had; try again next time
    }
    stale_ = false;
    monitors_.clear();
    for (const RandrMonitor& monitor : *monitors) {
        if (monitor.outputs.empty()) {
            continue;
        }
        monitors_[monitor.id.rawValue] =
            protocol::DisplayRect{{static_cast<double>(monitor.x), static_cast<double>(monitor.y)},
                                  {static_cast<double>(monitor.width), static_cast<double>(monitor.height)}};
    }
}

} // namespace druvel::input
