#pragma once

#include "app/ui/WindowBackend.h"

#include <functional>
#include <memory>

class QWidget;

namespace druvel::uiqt {

// The window presenter's windows as top-level Qt widgets: title, object name and X11 window role
// from the kind's identifier, fixed size for the closable-only kinds, a minimum size from the
// content for the resizable ones, stays-on-top for the floating kind. Closing a window, by its
// title-bar button or by request, reports it through the close observer before it goes.
class QtWindowBackend final : public ui::WindowBackend {
public:
    // Builds the root view of a kind; without it a window shows its title as a placeholder.
    using ContentFactory = std::function<std::unique_ptr<QWidget>(const ui::WindowRootView&)>;

    explicit QtWindowBackend(ContentFactory content = {});

    // Usually the presenter's windowWillClose.
    void setCloseObserver(std::function<void(const ui::PresentedWindow*)> observer);

    // The top-level widget of a window this backend made.
    static QWidget& widget(ui::PresentedWindow& window);

    void activateApplication() override;
    std::shared_ptr<ui::PresentedWindow> makeWindow(ui::WindowRootView root) override;
    ui::WindowSize fittingSize(ui::PresentedWindow& window) override;
    void setContentSize(ui::PresentedWindow& window, ui::WindowSize size) override;
    void configure(ui::PresentedWindow& window, const ui::HostWindowSettings& settings) override;
    void center(ui::PresentedWindow& window) override;
    void makeKeyAndOrderFront(ui::PresentedWindow& window) override;
    void requestClose(ui::PresentedWindow& window) override;

private:
    ContentFactory content_;
    std::shared_ptr<std::function<void(const ui::PresentedWindow*)>> closeObserver_;
};

} // namespace druvel::uiqt
