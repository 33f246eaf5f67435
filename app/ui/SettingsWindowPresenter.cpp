#include "app/ui/SettingsWindowPresenter.h"

#include "app/ui/HostAppModel.h"

#include <utility>

namespace druvel::ui {

SettingsWindowPresenter::SettingsWindowPresenter(ModelFactory makeModel,
                                                 std::shared_ptr<SettingsWindowBackend> backend,
                                                 std::shared_ptr<const PeerDateText> dates, std::string versionText)
    : makeModel_(std::move(makeModel)),
      backend_(std::move(backend)),
      dates_(std::move(dates)),
      versionText_(std::move(versionText)) {}

void SettingsWindowPresenter::show(const std::shared_ptr<HostAppModel>& app) {
    if (!model_) {
        model_ = makeModel_();
    }
    model_->refresh();
    backend_->activateApplication();
    if (window_) {
        window_->makeKeyAndOrderFront();
        return;
    }
    auto general = std::make_shared<SettingsGeneralView>(model_, app, versionText_);
    auto devices = std::make_shared<PairedDevicesView>(app, dates_);
    window_ = backend_->makeWindow(std::move(general), std::move(devices));
    if (window_) {
        window_->makeKeyAndOrderFront();
    }
}

void SettingsWindowPresenter::windowWillClose(const SettingsWindow* window) {
    if (window != nullptr && window == window_.get()) {
        window_.reset();
    }
}

void SettingsWindowPresenter::windowDidBecomeKey() {
    if (model_) {
        model_->refresh();
    }
}

} // namespace druvel::ui
