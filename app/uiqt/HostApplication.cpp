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

#include "platform/LogSink.h"

#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <thread>
#include <utility>

namespace druvel::uiqt {

std::string HostApplication::startupErrorText(const std::string& description) {
    return "無法讀取這台電腦的身分金鑰：" + description;
}

namespace {

bool shellSafe(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-' || c == '/' || c == '+' || c == ',';
    });
}

// The path as a person types it in a shell: "~/" for the home folder where that is all it needs,
// else quoted when it holds anything a shell would read.
std::string shellPath(const std::filesystem::path& path, const std::filesystem::path& home) {
    const std::string whole = path.string();
    if (!home.empty()) {
        const std::string prefix = home.string() + (home.string().ends_with('/') ? "" : "/");
        if (whole.starts_with(prefix) && shellSafe(whole.substr(prefix.size()))) {
            return "~/" + whole.substr(prefix.size());
        }
    }
    if (shellSafe(whole)) {
        return whole;
    }
    std::string quoted = "'";
    for (const char c : whole) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

} // namespace

std::string HostApplication::unreadableIdentityMessage(const std::filesystem::path& loginItemEntry,
                                                       const std::filesystem::path& home) {
    std::string message = session::unreadableIdentitySentence();
    if (!loginItemEntry.empty()) {
        message += "\n\n如果 Druvel 設定為登入時自動啟動，可以用這個指令取消：\nrm " + shellPath(loginItemEntry, home);
    }
    return message;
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
        startupError = buildController();
        if (parts_.controller) {
            hostName = parts_.hostName;
        } else if (!options_.computerName.empty()) {
            hostName = options_.computerName;
        }
    }

    // The window contents need the model, which needs the backend: the factory reaches the model
    // through a holder filled right after.
    auto modelHolder = std::make_shared<std::weak_ptr<ui::HostAppModel>>();
    PairingAndDebugContentFactory pairingAndDebug;
    pairingAndDebug.permissionProvider = permissionProvider_;
    pairingAndDebug.mainQueue = mainQueue_;
    // Looked up when the debug panel asks: a start tried again from the menu brings the announcer.
    pairingAndDebug.announcer = [this]() -> hostcore::HostAddressAnnouncing* {
        return parts_.announcer ? parts_.announcer() : nullptr;
    };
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
    if (!options_.runningTests) {
        // The retry may wait for the keyring's unlock prompt, on this thread: the menu goes first,
        // letting go of the pointer and keyboard that it holds as a popup, and the retry runs once the
        // event loop has passed that on to the display, so that the prompt can be answered.
        deps.retryStart = [this] {
            if (panel_ != nullptr) {
                panel_->hide();
            }
            QTimer::singleShot(retryAfterMenuCloses, panel_ != nullptr ? static_cast<QObject*>(panel_) : qApp,
                               [this] { retryStart(); });
        };
    }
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

std::optional<std::string> HostApplication::buildController() {
    try {
        parts_ = options_.makeController(permissionProvider_);
        return std::nullopt;
    } catch (...) {
        parts_ = {};
        if (const auto line = session::unreadableIdentityLine(std::current_exception())) {
            std::fprintf(stderr, "%s\n", line->c_str());
            stopStatus_ = 1;
            stopMessage_ = unreadableIdentityMessage(options_.loginItemEntry, options_.home);
            return std::nullopt;
        }
        // Said on standard error too, where a failed start was otherwise silent.
        std::string text = startupErrorText(session::errorText(std::current_exception()));
        platform::standardErrorLog("session")(platform::LogLevel::error, text);
        return text;
    }
}

void HostApplication::retryStart() {
    if (options_.runningTests || parts_.controller || stopStatus_) {
        return;
    }
    const std::optional<std::string> startupError = buildController();
    if (stopStatus_) {
        // The identity item turned out unreadable: the host must not run, as at a start.
        if (options_.showStopMessage && !stopMessage_.empty()) {
            options_.showStopMessage(stopMessage_);
        }
        QCoreApplication::exit(*stopStatus_);
        return;
    }
    if (parts_.controller) {
        model_->startSucceeded(parts_.controller, parts_.hostName);
    } else if (startupError) {
        model_->startFailed(*startupError);
    }
}

void HostApplication::keyringUnlockAnswered(const std::exception_ptr& failure) {
    if (options_.runningTests || parts_.controller || stopStatus_) {
        return;
    }
    if (!failure) {
        retryStart();
        return;
    }
    std::string text = startupErrorText(session::errorText(failure));
    platform::standardErrorLog("session")(platform::LogLevel::error, text);
    model_->startFailed(std::move(text));
}

HostApplication::~HostApplication() {
    trayWatch_.reset();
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
    // The icon's menu: a window under the tray icon that goes away when the user clicks elsewhere.
    auto panel = std::make_unique<MenuBarPanel>(menu_);
    panel->setWindowFlags(Qt::Popup);
    panel_ = panel.get();
    panelOwner_ = std::move(panel);
    tray_ = std::make_unique<TrayItem>(menu_, panel_);
    // Shown in either case, so the icon appears if a tray host starts later.
    tray_->show();
    trayAvailable_ = options_.trayAvailable();
    if (!trayAvailable_) {
        showFallbackWindow();
    }
    // Qt tells nobody when the tray comes or goes: QSystemTrayIcon has no signal for it, and the
    // xcb platform's notice of a new tray window stays inside Qt (the icon docks there by itself).
    // So the availability is looked at on a timer; on X11 it reads what Qt keeps of the tray
    // selection's owner, which costs next to nothing.
    trayWatch_ = std::make_unique<QTimer>();
    trayWatch_->setInterval(trayCheckInterval);
    QObject::connect(trayWatch_.get(), &QTimer::timeout, [this] { followTray(); });
    trayWatch_->start();
}

void HostApplication::showFallbackWindow() {
    if (fallback_ == nullptr) {
        // The same content in a normal window, whose close button minimises so the host never
        // becomes unreachable.
        fallback_ = new TrayFallbackWindow(new MenuBarPanel(menu_));
    }
    fallback_->showNormal();
    fallback_->raise();
}

void HostApplication::followTray() {
    if (tray_ == nullptr) {
        return;
    }
    const bool available = options_.trayAvailable();
    if (available == trayAvailable_) {
        return;
    }
    trayAvailable_ = available;
    if (available) {
        if (fallback_ != nullptr) {
            fallback_->hide();
        }
    } else {
        panel_->hide();
        showFallbackWindow();
    }
}

void HostApplication::install(QApplication& application) {
    QApplication::setQuitOnLastWindowClosed(shouldTerminateAfterLastWindowClosed());
    if (stopStatus_) {
        QTimer::singleShot(0, &application, [this, status = *stopStatus_] {
            // A host started at login has no terminal for its line: the same words in a window.
            if (options_.showStopMessage && !stopMessage_.empty()) {
                options_.showStopMessage(stopMessage_);
            }
            QCoreApplication::exit(status);
        });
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
