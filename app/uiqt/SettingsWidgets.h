#pragma once

#include "app/ui/Observable.h"
#include "app/ui/SettingsWindowContent.h"
#include "app/ui/SettingsWindowPresenter.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

namespace druvel::uiqt {

// The general tab: the settings notice while one is shown, then the sections "啟動", "剪貼簿" and
// "關於" drawn from the general view, redrawn on every change of the settings, of the connection or
// of the notice.
//
// Object names: "settings.notice" with "settings.notice.text" and "settings.notice.dismiss",
// "settings.launchAtLogin", "settings.approvalRow" with "settings.approvalText" and
// "settings.openSystemSettings", "settings.error", "settings.launchFooter",
// "settings.clipboardSync", "settings.clipboardError" with "settings.clipboardErrorText",
// "settings.clipboardFooter", "settings.version", "settings.protocol".
class SettingsGeneralWidget final : public QWidget {
public:
    explicit SettingsGeneralWidget(std::shared_ptr<ui::SettingsGeneralView> view, QWidget* parent = nullptr);
    ~SettingsGeneralWidget() override;
    void render();

private:
    std::shared_ptr<ui::SettingsGeneralView> view_;
    std::vector<ui::ObservationToken> observations_;
    QWidget* content_ = nullptr;
};

// The settings window as a top-level widget with the two tabs, 520 × 460, closable and not
// resizable, object name and window role "druvel.settings", centred on the primary screen. Its
// title follows the selected tab. Closing it and activating it are reported to the observers
// (usually the presenter's windowWillClose and windowDidBecomeKey).
class QtSettingsWindowBackend final : public ui::SettingsWindowBackend {
public:
    void setObservers(std::function<void(const ui::SettingsWindow*)> willClose,
                      std::function<void()> didBecomeKey);
    // The top-level widget of a window this backend made.
    static QWidget& widget(ui::SettingsWindow& window);

    void activateApplication() override;
    std::shared_ptr<ui::SettingsWindow> makeWindow(std::shared_ptr<ui::SettingsGeneralView> general,
                                                   std::shared_ptr<ui::PairedDevicesView> devices) override;

private:
    struct Observers {
        std::function<void(const ui::SettingsWindow*)> willClose;
        std::function<void()> didBecomeKey;
    };
    std::shared_ptr<Observers> observers_ = std::make_shared<Observers>();
};

} // namespace druvel::uiqt
