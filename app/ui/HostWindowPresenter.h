#pragma once

#include "app/ui/HostWindowKind.h"
#include "app/ui/WindowBackend.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace druvel::ui {

// Keeps the application model's auxiliary windows, at most one per kind, and runs a kind's close
// handler exactly once when its window closes. Main thread only.
class HostWindowPresenter {
public:
    explicit HostWindowPresenter(std::shared_ptr<WindowBackend> backend);

    HostWindowPresenter(const HostWindowPresenter&) = delete;
    HostWindowPresenter& operator=(const HostWindowPresenter&) = delete;

    // Activates the application, then brings the open window of the kind forward, or builds a new
    // one: sized to the content's fitting size (rounded up, plus the kind's extra height) when both
    // sides exceed one point, configured, centred, stored and made key.
    void open(WindowRootView root);

    // Closes the window of the kind through the backend; nothing when there is none.
    void close(HostWindowKind kind);

    // The backend's notice that a window is closing: forgets it, and runs and forgets its kind's
    // handler. A window the presenter does not hold (or none) changes nothing.
    void windowWillClose(const PresentedWindow* window);

    // Registers what to do when the window of the kind closes, replacing any earlier handler.
    void setCloseHandler(HostWindowKind kind, std::function<void()> handler);

    bool hasWindow(HostWindowKind kind) const { return windows_.contains(kind); }
    std::shared_ptr<PresentedWindow> window(HostWindowKind kind) const;
    bool hasCloseHandler(HostWindowKind kind) const { return closeHandlers_.contains(kind); }

    // The content size a window gets from its fitting size, or none when either side is one point
    // or less (the window then keeps the toolkit's default size).
    static std::optional<WindowSize> contentSize(WindowSize fitting, double extraHeight);

private:
    std::shared_ptr<WindowBackend> backend_;
    std::map<HostWindowKind, std::shared_ptr<PresentedWindow>> windows_;
    std::map<HostWindowKind, std::function<void()>> closeHandlers_;
};

} // namespace druvel::ui
