#pragma once

#include "app/ui/HostWindowKind.h"
#include "protocol/HostPermissionState.h"

#include <functional>
#include <memory>
#include <optional>

namespace druvel::ui {

// What a new window of a kind shows. The toolkit layer builds the kind's view around the
// application model it was made with; the fields carry what the model gives one particular window.
struct WindowRootView {
    HostWindowKind kind = HostWindowKind::pairing;
    // Permissions window: the provider's state when the window was opened, and its two actions.
    protocol::HostPermissionState initialPermissions;
    std::function<void()> onDone;
    std::function<void()> onRelaunch;
    // Permissions window: the host could not start, so no phone can connect whatever it shows.
    bool hostNotStarted = false;
};

// One window built by a backend; the presenter holds it strongly and compares windows by identity.
class PresentedWindow {
public:
    virtual ~PresentedWindow() = default;
};

struct WindowSize {
    double width = 0;
    double height = 0;
    bool operator==(const WindowSize&) const = default;
};

// The toolkit under the window presenter. Everything runs on the main thread. When a window
// closes, whoever closed it, the backend calls HostWindowPresenter::windowWillClose with it before
// it is gone.
class WindowBackend {
public:
    virtual ~WindowBackend() = default;

    // Brings the application forward.
    virtual void activateApplication() = 0;
    // Builds a window around the kind's root view, not yet shown.
    virtual std::shared_ptr<PresentedWindow> makeWindow(WindowRootView root) = 0;
    // The size the content would like.
    virtual WindowSize fittingSize(PresentedWindow& window) = 0;
    virtual void setContentSize(PresentedWindow& window, WindowSize size) = 0;
    // Style mask, title, kept when closed, close notification, identifier and role, and for a
    // floating kind the stays-on-top level.
    virtual void configure(PresentedWindow& window, const HostWindowSettings& settings) = 0;
    virtual void center(PresentedWindow& window) = 0;
    // Makes it the key window and orders it to the front.
    virtual void makeKeyAndOrderFront(PresentedWindow& window) = 0;
    // Asks the window to close, as the title-bar button does.
    virtual void requestClose(PresentedWindow& window) = 0;
};

} // namespace druvel::ui
