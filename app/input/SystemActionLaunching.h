#pragma once

// Reaches the window manager's own features behind some system actions, without any key: the EWMH
// requests a pager sends to the root window.
//   showDesktop      _NET_SHOWING_DESKTOP toggled (the feature toggles)
//   previousDesktop  _NET_CURRENT_DESKTOP - 1, nothing at the first desktop
//   nextDesktop      _NET_CURRENT_DESKTOP + 1, nothing at the last desktop

#include "app/input/XcbConnection.h"

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace druvel::input {

enum class DesktopFeature { showDesktop, previousDesktop, nextDesktop };

class SystemActionLaunching {
public:
    virtual ~SystemActionLaunching() = default;

    // Asks the window manager for the feature. Returns at once; nothing is reported back.
    virtual void launch(DesktopFeature feature) = 0;
    // Whether the window manager offers the feature (and, for the desktops, has more than one).
    virtual bool featureExists(DesktopFeature feature) = 0;
};

// The production launcher: EWMH client messages to the root window on a connection of its own,
// made on first use (and again after it broke); without an X server no feature exists. Confined to
// the injector's queue.
class EwmhSystemActionLauncher final : public SystemActionLaunching {
public:
    // `displayName` empty means $DISPLAY.
    explicit EwmhSystemActionLauncher(std::string displayName = {});
    ~EwmhSystemActionLauncher() override;

    void launch(DesktopFeature feature) override;
    bool featureExists(DesktopFeature feature) override;

private:
    bool connect();
    xcb_atom_t atom(const char* name);
    std::vector<std::uint32_t> cardinals(xcb_atom_t property, xcb_atom_t type);
    std::optional<std::uint32_t> cardinal(xcb_atom_t property);
    bool supports(xcb_atom_t property);
    void request(xcb_atom_t message, std::uint32_t value);

    std::string displayName_;
    std::unique_ptr<XcbConnection> connection_;
    xcb_atom_t supported_ = XCB_NONE;
    xcb_atom_t showingDesktop_ = XCB_NONE;
    xcb_atom_t currentDesktop_ = XCB_NONE;
    xcb_atom_t numberOfDesktops_ = XCB_NONE;
};

} // namespace druvel::input
