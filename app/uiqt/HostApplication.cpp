#include "app/uiqt/HostApplication.h"

#include "app/session/ErrorText.h"
#include "app/ui/PairedDevicesView.h"
#include "app/uiqt/MenuBarPanel.h"
#include "app/uiqt/PairedDevicesWidget.h"
#include "app/uiqt/PairingAndDebugContentFactory.h"
#include "app/uiqt/QtMainQueue.h"
#include "app/uiqt/QtWindowBackend.h"
#include "app/uiqt/SettingsWidgets.h"
#include "app/uiqt/TrayFallbackWindow.h"
#include "app/uiqt/TrayItem.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <thread>
#include <utility>

namespace druvel::uiqt {

std::string HostApplication::startupErrorText(const std::string& description) {
    return "無法讀取這台電腦的身分金鑰：" + description;
}

HostApplication::HostApplication(Options options)
    : options_(std::move(options)), mainQueue_(std::make_shared<QtMainQueue>("druvel.main")) {
    if (!options_.sleep) {
        options_.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
    }
    if (!options_.trayAvailable) {
        options_.trayAvailable = &systemTrayAvailable;
    }

    std::optional<std::string> startupError;
    std::optional<std::string> hostName;
    if (!options_.runningTests) {
        if (options_.makePermissionProvider) {
            permissionProvider_ = options_.makePermissionProvider();
        }
        try {
            parts_ = options_.makeController(permissionProvider_);
            hostName = parts_.hostName;
        } catch (...) {
            parts_ = {};
            if (const auto line = session::unreadableIdentityLine(std::current_exception())) {
                std::fprintf(stderr, "%s\n", line->c_str());
                stopStatus_ = 1;
            } else {
                startupError = startupErrorText(session::errorText(std::current_exception()));
            }
        }
    }

    // The window contents need the model, which needs the backend: the factory reaches the model
    // through a holder filled right after.
    auto modelHolder = std::make_shared<std::weak_ptr<ui::HostAppModel>>();
    PairingAndDebugContentFactory pairingAndDebug;
    pairingAndDebug.permissionProvider = permissionProvider_;
    pairingAndDebug.mainQueue = mainQueue_;
    pairingAndDebug.announcer = parts_.announcer;
    auto dates = options_.dates;
    windowBackend_ = std::make_shared<QtWindowBackend>(
        [modelHolder, pairingAndDebug, dates](const ui::WindowRootView& root) -> std::unique_ptr<QWidget> {
            auto model = modelHolder->lock();
            if (!model) {
                return nullptr;
            }
            if (root.kind == ui::HostWindowKind::pairedDevices) {
                return std::make_unique<PairedDevicesWidget>(std::make_shared<ui::PairedDevicesView>(model, dates));
            }
            PairingAndDebugContentFactory factory = pairingAndDebug;
            factory.model = model;
            return factory(root);
        });

    ui::HostAppModel::Dependencies deps;
    deps.controller = parts_.controller;
    deps.permissionProvider = permissionProvider_;
    deps.mainQueue = mainQueue_;
    deps.defaults = options_.defaults;
    deps.windowBackend = windowBackend_;
    deps.relaunch = [this] { relaunch(); };
    deps.hostName = hostName;
    deps.startupError = startupError;
    model_ = ui::HostAppModel::make(std::move(deps));
    *modelHolder = model_;
    windowBackend_->setCloseObserver([weak = std::weak_ptr(model_)](const ui::PresentedWindow* window) {
        if (auto model = weak.lock()) {
            model->windows().windowWillClose(window);
        }
    });

    settingsBackend_ = std::make_shared<QtSettingsWindowBackend>();
    settingsWindow_ = std::make_unique<ui::SettingsWindowPresenter>(options_.makeSettingsModel, settingsBackend_,
                                                                    options_.dates, options_.versionText);
    settingsBackend_->setObservers([this](const ui::SettingsWindow* window) { settingsWindow_->windowWillClose(window); },
                                   [this] { settingsWindow_->windowDidBecomeKey(); });

    if (!options_.runningTests && !stopStatus_) {
        buildTray();
    }
}

HostApplication::~HostApplication() {
    tray_.reset();
    delete fallback_;
    panelOwner_.reset();
}

void HostApplication::buildTray() {
    ui::MenuBarCommands commands;
    commands.showSettings = [this] { settingsWindow_->show(model_); };
    // exit, not quit: quit asks every window to close, and the fallback window refuses.
    commands.quit = [] { QCoreApplication::exit(0); };
    menu_ = std::make_shared<ui::MenuBarController>(model_, std::move(commands));
    auto panel = std::make_unique<MenuBarPanel>(menu_);
    panel_ = panel.get();
    if (options_.trayAvailable()) {
        // A window under the tray icon that goes away when the user clicks elsewhere.
        panel->setWindowFlags(Qt::Popup);
        panelOwner_ = std::move(panel);
        tray_ = std::make_unique<TrayItem>(menu_, panel_);
    } else {
        // No tray on this desktop: the same content in a normal window, whose close button
        // minimises so the host never becomes unreachable.
        fallback_ = new TrayFallbackWindow(panel.release());
        tray_ = std::make_unique<TrayItem>(menu_, nullptr);
        fallback_->show();
    }
    // Shown in either case, so the icon appears if a tray host starts later.
    tray_->show();
}

void HostApplication::install(QApplication& application) {
    QApplication::setQuitOnLastWindowClosed(shouldTerminateAfterLastWindowClosed());
    if (stopStatus_) {
        QTimer::singleShot(0, &application, [status = *stopStatus_] { QCoreApplication::exit(status); });
        return;
    }
    QTimer::singleShot(0, &application, [this] { didFinishLaunching(); });
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &application, [this] { willTerminate(); });
}

void HostApplication::didFinishLaunching() {
    if (options_.runningTests) {
        return;
    }
    model_->launch();
}

void HostApplication::willTerminate() {
    if (options_.runningTests || terminated_) {
        return;
    }
    terminated_ = true;
    if (!parts_.controller) {
        return;
    }
    const hostcore::HostSessionSnapshot& snapshot = model_->snapshot().get();
    const bool peerPresent = snapshot.connection.has_value() || snapshot.pendingPairingSessions > 0;
    parts_.controller->stop();
    if (parts_.drainPipelines) {
        parts_.drainPipelines();
    }
    // Nothing more reaches the model: the main queue goes with the application.
    parts_.controller->setSnapshotHandler({});
    if (peerPresent) {
        options_.sleep(peerPause);
    }
}

void HostApplication::displayWentAway() {
    if (displayLost_) {
        return;
    }
    displayLost_ = true;
    willTerminate();
    if (options_.endAfterLostDisplay) {
        options_.endAfterLostDisplay();
    }
}

void HostApplication::relaunch() {
    willTerminate();
    if (options_.exec) {
        options_.exec();
    }
    std::fprintf(stderr, "druvel-host: the program could not be started again\n");
    QCoreApplication::exit(1);
}

} // namespace druvel::uiqt
