#pragma once

// The test's own connection to the X display, for what a person sees and does there: the window
// tree and the window manager's properties, pictures of the screen, and clicks and pointer moves
// through XTest as if from the real mouse.

#include <xcb/xcb.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QImage;

namespace druvel::traytest {

struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    int centerX() const { return x + width / 2; }
    int centerY() const { return y + height / 2; }
    bool operator==(const ScreenRect&) const = default;
};

std::string describe(const ScreenRect& rect);

class X11Screen {
public:
    // Connects to `display`; throws std::runtime_error when it cannot.
    explicit X11Screen(const std::string& display);
    ~X11Screen();
    X11Screen(const X11Screen&) = delete;
    X11Screen& operator=(const X11Screen&) = delete;

    xcb_connection_t* connection() const { return connection_; }
    xcb_window_t root() const { return root_; }
    int width() const { return width_; }
    int height() const { return height_; }

    xcb_atom_t atom(const std::string& name);
    // The owner of a selection (e.g. "_NET_SYSTEM_TRAY_S0"), or XCB_NONE.
    xcb_window_t selectionOwner(const std::string& selection);

    std::vector<xcb_window_t> children(xcb_window_t window);
    // Every window below `window`, depth first.
    std::vector<xcb_window_t> descendants(xcb_window_t window);
    // The window and its descendants for which `matches` holds.
    std::vector<xcb_window_t> find(xcb_window_t from, const std::function<bool(xcb_window_t)>& matches);

    bool hasProperty(xcb_window_t window, const std::string& name);
    // A text property (STRING or UTF8_STRING); WM_CLASS's two parts are joined with a space.
    std::optional<std::string> textProperty(xcb_window_t window, const std::string& name);
    // An ATOM or WINDOW list property (_NET_WM_STATE, _NET_CLIENT_LIST_STACKING).
    std::vector<std::uint32_t> listProperty(xcb_window_t window, const std::string& name);
    // Whether _NET_WM_STATE holds `state`, e.g. "_NET_WM_STATE_ABOVE".
    bool hasState(xcb_window_t window, const std::string& state);
    // The window manager's managed windows, bottom to top.
    std::vector<xcb_window_t> stacking();

    // The window's place on the screen; none when it is gone.
    std::optional<ScreenRect> rectOnScreen(xcb_window_t window);
    bool isViewable(xcb_window_t window);
    // Whether the window is placed by its program, not the window manager (menus, popups).
    bool isOverrideRedirect(xcb_window_t window);

    // The screen's pixels in `area` (clipped to the screen), as the root window shows them.
    QImage grab(const ScreenRect& area);
    QImage grabScreen();

    // A click of the left button at a screen point: the pointer moves there, then press and release.
    void click(int x, int y);
    void movePointer(int x, int y);
    std::pair<int, int> pointer();

    // An ordinary application window of the test's own, mapped; the window manager decorates it.
    xcb_window_t createWindow(const std::string& title, const ScreenRect& rect);
    // Asks the window manager to activate (raise and focus) the window, as a pager or task bar does.
    void activate(xcb_window_t window);
    void destroyWindow(xcb_window_t window);

    // Waits for every request sent so far to be handled.
    void sync();

private:
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = XCB_NONE;
    int width_ = 0;
    int height_ = 0;
};

} // namespace druvel::traytest
