#include "tests/tray/X11Screen.h"

#include <xcb/xtest.h>

#include <QImage>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace druvel::traytest {

namespace {

template <typename Reply>
using Owned = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply>
Owned<Reply> own(Reply* reply) {
    return Owned<Reply>(reply, &std::free);
}

} // namespace

std::string describe(const ScreenRect& rect) {
    return std::to_string(rect.width) + "×" + std::to_string(rect.height) + " at " + std::to_string(rect.x) + "," +
           std::to_string(rect.y);
}

X11Screen::X11Screen(const std::string& display) {
    int screenNumber = 0;
    connection_ = xcb_connect(display.c_str(), &screenNumber);
    if (xcb_connection_has_error(connection_) != 0) {
        xcb_disconnect(connection_);
        connection_ = nullptr;
        throw std::runtime_error("cannot connect to the X display " + display);
    }
    auto iterator = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    for (int i = 0; i < screenNumber; ++i) {
        xcb_screen_next(&iterator);
    }
    root_ = iterator.data->root;
    width_ = iterator.data->width_in_pixels;
    height_ = iterator.data->height_in_pixels;
}

X11Screen::~X11Screen() {
    if (connection_ != nullptr) {
        xcb_disconnect(connection_);
    }
}

xcb_atom_t X11Screen::atom(const std::string& name) {
    auto reply = own(xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr));
    return reply ? reply->atom : XCB_NONE;
}

xcb_window_t X11Screen::selectionOwner(const std::string& selection) {
    auto reply = own(xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, atom(selection)),
                                                   nullptr));
    return reply ? reply->owner : XCB_NONE;
}

std::vector<xcb_window_t> X11Screen::children(xcb_window_t window) {
    auto reply = own(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr));
    if (!reply) {
        return {};
    }
    const xcb_window_t* first = xcb_query_tree_children(reply.get());
    return {first, first + xcb_query_tree_children_length(reply.get())};
}

std::vector<xcb_window_t> X11Screen::descendants(xcb_window_t window) {
    std::vector<xcb_window_t> all;
    for (const xcb_window_t child : children(window)) {
        all.push_back(child);
        const auto below = descendants(child);
        all.insert(all.end(), below.begin(), below.end());
    }
    return all;
}

std::vector<xcb_window_t> X11Screen::find(xcb_window_t from, const std::function<bool(xcb_window_t)>& matches) {
    std::vector<xcb_window_t> found;
    if (matches(from)) {
        found.push_back(from);
    }
    for (const xcb_window_t window : descendants(from)) {
        if (matches(window)) {
            found.push_back(window);
        }
    }
    return found;
}

bool X11Screen::hasProperty(xcb_window_t window, const std::string& name) {
    auto reply = own(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr));
    return reply && reply->type != XCB_NONE;
}

std::optional<std::string> X11Screen::textProperty(xcb_window_t window, const std::string& name) {
    auto reply = own(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 4096), nullptr));
    if (!reply || reply->type == XCB_NONE || reply->format != 8) {
        return std::nullopt;
    }
    std::string text(static_cast<const char*>(xcb_get_property_value(reply.get())),
                     static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
    while (!text.empty() && text.back() == '\0') {
        text.pop_back();
    }
    std::replace(text.begin(), text.end(), '\0', ' ');
    return text;
}

std::vector<std::uint32_t> X11Screen::listProperty(xcb_window_t window, const std::string& name) {
    auto reply = own(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 4096), nullptr));
    if (!reply || reply->format != 32) {
        return {};
    }
    const auto* first = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    return {first, first + xcb_get_property_value_length(reply.get()) / 4};
}

bool X11Screen::hasState(xcb_window_t window, const std::string& state) {
    const auto states = listProperty(window, "_NET_WM_STATE");
    return std::find(states.begin(), states.end(), atom(state)) != states.end();
}

std::vector<xcb_window_t> X11Screen::stacking() {
    const auto windows = listProperty(root_, "_NET_CLIENT_LIST_STACKING");
    return {windows.begin(), windows.end()};
}

std::optional<ScreenRect> X11Screen::rectOnScreen(xcb_window_t window) {
    auto geometry = own(xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr));
    if (!geometry) {
        return std::nullopt;
    }
    auto origin = own(
        xcb_translate_coordinates_reply(connection_, xcb_translate_coordinates(connection_, window, root_, 0, 0), nullptr));
    if (!origin) {
        return std::nullopt;
    }
    return ScreenRect{origin->dst_x, origin->dst_y, geometry->width, geometry->height};
}

bool X11Screen::isViewable(xcb_window_t window) {
    auto reply = own(
        xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr));
    return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
}

bool X11Screen::isOverrideRedirect(xcb_window_t window) {
    auto reply = own(
        xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr));
    return reply && reply->override_redirect != 0;
}

QImage X11Screen::grab(const ScreenRect& area) {
    const int x = std::clamp(area.x, 0, width_);
    const int y = std::clamp(area.y, 0, height_);
    const int w = std::clamp(area.x + area.width, 0, width_) - x;
    const int h = std::clamp(area.y + area.height, 0, height_) - y;
    if (w <= 0 || h <= 0) {
        return {};
    }
    auto reply = own(xcb_get_image_reply(
        connection_,
        xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y), static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h),
                      ~0u),
        nullptr));
    // A 24-bit screen comes as 32 bits a pixel, blue first: the layout of QImage::Format_RGB32.
    if (!reply || reply->depth != 24 ||
        static_cast<std::size_t>(xcb_get_image_data_length(reply.get())) < static_cast<std::size_t>(w) * h * 4) {
        return {};
    }
    QImage image(w, h, QImage::Format_RGB32);
    const std::uint8_t* data = xcb_get_image_data(reply.get());
    for (int row = 0; row < h; ++row) {
        std::memcpy(image.scanLine(row), data + static_cast<std::size_t>(row) * w * 4, static_cast<std::size_t>(w) * 4);
    }
    return image;
}

QImage X11Screen::grabScreen() { return grab({0, 0, width_, height_}); }

void X11Screen::movePointer(int x, int y) {
    xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, static_cast<std::int16_t>(x),
                        static_cast<std::int16_t>(y), 0);
    sync();
}

void X11Screen::click(int x, int y) {
    movePointer(x, y);
    xcb_test_fake_input(connection_, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(connection_, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    sync();
}

std::pair<int, int> X11Screen::pointer() {
    auto reply = own(xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr));
    return reply ? std::pair<int, int>{reply->root_x, reply->root_y} : std::pair<int, int>{-1, -1};
}

xcb_window_t X11Screen::createWindow(const std::string& title, const ScreenRect& rect) {
    const xcb_window_t window = xcb_generate_id(connection_);
    auto iterator = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    const std::uint32_t values[] = {iterator.data->white_pixel, XCB_EVENT_MASK_EXPOSURE};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, root_, static_cast<std::int16_t>(rect.x),
                      static_cast<std::int16_t>(rect.y), static_cast<std::uint16_t>(rect.width),
                      static_cast<std::uint16_t>(rect.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
                        static_cast<std::uint32_t>(title.size()), title.data());
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(title.size()), title.data());
    const char windowClass[] = "tray-test\0TrayTest";
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        sizeof windowClass, windowClass);
    const xcb_atom_t normal = atom("_NET_WM_WINDOW_TYPE_NORMAL");
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1,
                        &normal);
    // The place and size were asked for by the user (USPosition, USSize): the window manager keeps
    // them instead of placing the window where it finds room.
    std::uint32_t sizeHints[18] = {};
    sizeHints[0] = 1u | 2u;
    sizeHints[1] = static_cast<std::uint32_t>(rect.x);
    sizeHints[2] = static_cast<std::uint32_t>(rect.y);
    sizeHints[3] = static_cast<std::uint32_t>(rect.width);
    sizeHints[4] = static_cast<std::uint32_t>(rect.height);
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS,
                        32, 18, sizeHints);
    xcb_map_window(connection_, window);
    sync();
    return window;
}

void X11Screen::activate(xcb_window_t window) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom("_NET_ACTIVE_WINDOW");
    event.data.data32[0] = 2; // from a pager: the window manager obeys without focus-stealing checks
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    sync();
}

void X11Screen::destroyWindow(xcb_window_t window) {
    xcb_destroy_window(connection_, window);
    sync();
}

void X11Screen::sync() {
    auto reply = own(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    (void)reply;
}

} // namespace druvel::traytest
