#pragma once

// A test's own X client on the shared Xvfb: a window covering the screen that holds the input focus
// and records key and button events, plus pointer and keymap queries.

#include "app/input/XcbConnection.h"

#include <xcb/xcb.h>

#include <poll.h>

#include <cstdint>
#include <string>
#include <vector>

namespace druvel::input {

struct ObservedEvent {
    enum class Kind { keyPress, keyRelease, buttonPress, buttonRelease } kind;
    std::uint8_t detail = 0; // keycode or button
    std::uint16_t state = 0; // modifier state before the event
};

class X11Observer {
public:
    explicit X11Observer(const std::string& display) : connection_(display) {
        xcb_connection_t* c = connection_.get();
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        window_ = xcb_generate_id(c);
        const std::uint32_t values[] = {1, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                                               XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, screen->width_in_pixels,
                          screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        xcb_map_window(c, window_);
        xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
        sync();
    }
    ~X11Observer() {
        xcb_destroy_window(connection_.get(), window_);
        xcb_flush(connection_.get());
    }

    xcb_connection_t* connection() const { return connection_.get(); }
    xcb_window_t window() const { return window_; }

    void sync() {
        XcbReply<xcb_get_input_focus_reply_t> r(
            xcb_get_input_focus_reply(connection_.get(), xcb_get_input_focus(connection_.get()), nullptr));
    }

    // Reads events until `count` key or button events arrived (or 10 s passed), then those that
    // follow within `settleMs`.
    std::vector<ObservedEvent> collect(std::size_t count, int settleMs = 100) {
        std::vector<ObservedEvent> out;
        const auto drain = [&] {
            while (xcb_generic_event_t* raw = xcb_poll_for_event(connection_.get())) {
                XcbReply<xcb_generic_event_t> e(raw);
                const std::uint8_t type = e->response_type & 0x7F;
                if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE || type == XCB_BUTTON_PRESS ||
                    type == XCB_BUTTON_RELEASE) {
                    const auto* k = reinterpret_cast<const xcb_key_press_event_t*>(e.get());
                    const auto kind = type == XCB_KEY_PRESS       ? ObservedEvent::Kind::keyPress
                                      : type == XCB_KEY_RELEASE   ? ObservedEvent::Kind::keyRelease
                                      : type == XCB_BUTTON_PRESS  ? ObservedEvent::Kind::buttonPress
                                                                  : ObservedEvent::Kind::buttonRelease;
                    out.push_back({kind, k->detail, k->state});
                }
            }
        };
        pollfd p{xcb_get_file_descriptor(connection_.get()), POLLIN, 0};
        for (int waited = 0; out.size() < count && waited < 10'000; waited += 10) {
            drain();
            if (out.size() < count) {
                poll(&p, 1, 10);
            }
        }
        for (int waited = 0; waited < settleMs; waited += 10) {
            poll(&p, 1, 10);
            drain();
        }
        return out;
    }

    // The keysym a key event decodes to under the current mapping (Shift picks the second column).
    std::uint32_t keysym(const ObservedEvent& e) {
        xcb_connection_t* c = connection_.get();
        XcbReply<xcb_get_keyboard_mapping_reply_t> m(
            xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, e.detail, 1), nullptr));
        if (!m || m->keysyms_per_keycode == 0) {
            return 0;
        }
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(m.get());
        const bool shifted = (e.state & XCB_MOD_MASK_SHIFT) != 0;
        if (shifted && m->keysyms_per_keycode > 1 && syms[1] != 0) {
            return syms[1];
        }
        return syms[0];
    }

    std::pair<int, int> pointer() {
        xcb_connection_t* c = connection_.get();
        XcbReply<xcb_query_pointer_reply_t> r(xcb_query_pointer_reply(c, xcb_query_pointer(c, window_), nullptr));
        return r ? std::pair<int, int>{r->root_x, r->root_y} : std::pair<int, int>{-1, -1};
    }

private:
    XcbConnection connection_;
    xcb_window_t window_ = 0;
};

} // namespace druvel::input
