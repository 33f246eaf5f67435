#include "app/input/SystemActionLaunching.h"

#include <cstring>
#include <utility>

namespace druvel::input {

EwmhSystemActionLauncher::EwmhSystemActionLauncher(std::string displayName) : displayName_(std::move(displayName)) {}

EwmhSystemActionLauncher::~EwmhSystemActionLauncher() = default;

bool EwmhSystemActionLauncher::connect() {
    if (connection_ && !connection_->hasError()) {
        return true;
    }
    connection_.reset();
    try {
        connection_ = std::make_unique<XcbConnection>(displayName_);
    } catch (const X11Error&) {
        return false;
    }
    supported_ = atom("_NET_SUPPORTED");
    showingDesktop_ = atom("_NET_SHOWING_DESKTOP");
    currentDesktop_ = atom("_NET_CURRENT_DESKTOP");
    numberOfDesktops_ = atom("_NET_NUMBER_OF_DESKTOPS");
    return true;
}

xcb_atom_t EwmhSystemActionLauncher::atom(const char* name) {
    xcb_connection_t* c = connection_->get();
    XcbReply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : XCB_NONE;
}

// The 32-bit items of a root-window property of `type`; empty when it is missing or of another type.
std::vector<std::uint32_t> EwmhSystemActionLauncher::cardinals(xcb_atom_t property, xcb_atom_t type) {
    xcb_connection_t* c = connection_->get();
    XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, connection_->root(), property, type, 0, 4096), nullptr));
    if (!reply || reply->type != type || reply->format != 32) {
        return {};
    }
    const auto* items = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    const auto count = static_cast<std::size_t>(xcb_get_property_value_length(reply.get())) / 4;
    return std::vector<std::uint32_t>(items, items + count);
}

std::optional<std::uint32_t> EwmhSystemActionLauncher::cardinal(xcb_atom_t property) {
    const auto items = cardinals(property, XCB_ATOM_CARDINAL);
    if (items.empty()) {
        return std::nullopt;
    }
    return items.front();
}

bool EwmhSystemActionLauncher::supports(xcb_atom_t property) {
    if (property == XCB_NONE) {
        return false;
    }
    for (const std::uint32_t listed : cardinals(supported_, XCB_ATOM_ATOM)) {
        if (listed == property) {
            return true;
        }
    }
    return false;
}

// A pager's request: a client message about the root window, sent to the root window with the
// substructure masks, where the window manager listens. The second item is the time (none).
void EwmhSystemActionLauncher::request(xcb_atom_t message, std::uint32_t value) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = connection_->root();
    event.type = message;
    event.data.data32[0] = value;
    event.data.data32[1] = XCB_CURRENT_TIME;
    event.data.data32[2] = 0;
    xcb_connection_t* c = connection_->get();
    xcb_send_event(c, 0, connection_->root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(c);
}

bool EwmhSystemActionLauncher::featureExists(DesktopFeature feature) {
    if (!connect()) {
        return false;
    }
    if (feature == DesktopFeature::showDesktop) {
        return supports(showingDesktop_);
    }
    const auto count = cardinal(numberOfDesktops_);
    return supports(currentDesktop_) && count && *count > 1;
}

void EwmhSystemActionLauncher::launch(DesktopFeature feature) {
    if (!connect()) {
        return;
    }
    if (feature == DesktopFeature::showDesktop) {
        const bool showing = cardinal(showingDesktop_).value_or(0) != 0;
        request(showingDesktop_, showing ? 0 : 1);
        return;
    }
    const auto current = cardinal(currentDesktop_);
    const auto count = cardinal(numberOfDesktops_);
    if (!current || !count) {
        return;
    }
    // No wrapping: at the first or the last desktop nothing happens.
    if (feature == DesktopFeature::previousDesktop && *current > 0) {
        request(currentDesktop_, *current - 1);
    } else if (feature == DesktopFeature::nextDesktop && *current + 1 < *count) {
        request(currentDesktop_, *current + 1);
    }
}

} // namespace druvel::input
