#include "app/ui/HostWindowPresenter.h"

#include <cmath>
#include <utility>

namespace druvel::ui {

HostWindowPresenter::HostWindowPresenter(std::shared_ptr<WindowBackend> backend) : backend_(std::move(backend)) {}

std::optional<WindowSize> HostWindowPresenter::contentSize(WindowSize fitting, double extraHeight) {
    // Written so that NaN sides fail the test as well.
    if (!(fitting.width > 1) || !(fitting.height > 1)) {
        return std::nullopt;
    }
    return WindowSize{std::ceil(fitting.width), std::ceil(fitting.height) + extraHeight};
}

void HostWindowPresenter::open(WindowRootView root) {
    const HostWindowKind kind = root.kind;
    backend_->activateApplication();
    if (auto existing = window(kind)) {
        backend_->makeKeyAndOrderFront(*existing);
        return;
    }
    const HostWindowSettings settings = hostWindowSettings(kind);
    std::shared_ptr<PresentedWindow> created = backend_->makeWindow(std::move(root));
    if (auto size = contentSize(backend_->fittingSize(*created), settings.extraHeight)) {
        backend_->setContentSize(*created, *size);
    }
    backend_->configure(*created, settings);
    backend_->center(*created);
    windows_[kind] = created;
    backend_->makeKeyAndOrderFront(*created);
}

void HostWindowPresenter::close(HostWindowKind kind) {
    // Held here: the backend's close notice removes it from the map while the request runs.
    if (auto existing = window(kind)) {
        backend_->requestClose(*existing);
    }
}

void HostWindowPresenter::windowWillClose(const PresentedWindow* closing) {
    if (closing == nullptr) {
        return;
    }
    for (auto it = windows_.begin(); it != windows_.end(); ++it) {
        if (it->second.get() != closing) {
            continue;
        }
        const HostWindowKind kind = it->first;
        // Keeps the window alive until the handler has run, whatever the handler does.
        std::shared_ptr<PresentedWindow> keep = std::move(it->second);
        windows_.erase(it);
        auto handler = closeHandlers_.find(kind);
        if (handler != closeHandlers_.end()) {
            std::function<void()> run = std::move(handler->second);
            closeHandlers_.erase(handler);
            if (run) {
                run();
            }
        }
        return;
    }
}

void HostWindowPresenter::setCloseHandler(HostWindowKind kind, std::function<void()> handler) {
    closeHandlers_[kind] = std::move(handler);
}

std::shared_ptr<PresentedWindow> HostWindowPresenter::window(HostWindowKind kind) const {
    auto found = windows_.find(kind);
    return found == windows_.end() ? nullptr : found->second;
}

} // namespace druvel::ui
