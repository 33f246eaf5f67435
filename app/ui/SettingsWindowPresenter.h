#pragma once

#include "app/ui/PairedDevicesView.h"
#include "app/ui/SettingsMacModel.h"
#include "app/ui/SettingsWindowContent.h"

#include <functional>
#include <memory>
#include <string>

namespace druvel::ui {

class HostAppModel;

// The open settings window as the presenter sees it.
class SettingsWindow {
public:
    virtual ~SettingsWindow() = default;
    // Makes it the key window and orders it to the front.
    virtual void makeKeyAndOrderFront() = 0;
};

// Builds the tabbed settings window ("一般" over the general view, "裝置" over the paired-devices
// view, 520 × 460, titled and closable, identifier "druvel.settings", centred). The backend tells
// the presenter when the user closes the window (windowWillClose) and when it becomes the key
// window (windowDidBecomeKey); it must keep the window alive until its close has finished, since
// the presenter lets go of it during windowWillClose.
class SettingsWindowBackend {
public:
    virtual ~SettingsWindowBackend() = default;
    virtual void activateApplication() = 0;
    virtual std::shared_ptr<SettingsWindow> makeWindow(std::shared_ptr<SettingsGeneralView> general,
                                                       std::shared_ptr<PairedDevicesView> devices) = 0;
};

// Owns the settings window and its model. The model is made on the first showing and kept for the
// life of the process, refreshed on every showing and whenever the window becomes key, so a change
// made elsewhere (the autostart folder) shows when the user comes back. Main thread only.
class SettingsWindowPresenter {
public:
    using ModelFactory = std::function<std::shared_ptr<SettingsMacModel>()>;

    SettingsWindowPresenter(ModelFactory makeModel, std::shared_ptr<SettingsWindowBackend> backend,
                            std::shared_ptr<const PeerDateText> dates, std::string versionText);

    void show(const std::shared_ptr<HostAppModel>& app);
    // The window is closing; only the presenter's own window counts.
    void windowWillClose(const SettingsWindow* window);
    void windowDidBecomeKey();

    const std::shared_ptr<SettingsWindow>& window() const { return window_; }
    const std::shared_ptr<SettingsMacModel>& model() const { return model_; }

private:
    ModelFactory makeModel_;
    std::shared_ptr<SettingsWindowBackend> backend_;
    std::shared_ptr<const PeerDateText> dates_;
    std::string versionText_;
    std::shared_ptr<SettingsWindow> window_;
    std::shared_ptr<SettingsMacModel> model_;
};

} // namespace druvel::ui
