#pragma once

#include "app/ui/HostAppModel.h"
#include "app/ui/HostControllerPort.h"
#include "app/ui/MenuBarContent.h"
#include "app/ui/PeerDateText.h"
#include "app/ui/SettingsMacModel.h"
#include "app/ui/SettingsWindowPresenter.h"
#include "app/uiqt/DebugPanelWidget.h"
#include "hostcore/PermissionProviding.h"
#include "platform/PreferencesStore.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QApplication;
class QTimer;

namespace druvel::uiqt {

class MenuBarPanel;
class QtMainQueue;
class QtSettingsWindowBackend;
class QtWindowBackend;
class TrayFallbackWindow;
class TrayItem;

// What the host's entry gets once the session controller was built.
struct HostControllerParts {
    std::shared_ptr<ui::HostControllerPort> controller;
    std::string hostName;
    // Waits for the sessions' video pipelines after the controller stopped; may be empty.
    std::function<void()> drainPipelines;
    // The address announcer shown by the debug panel; may be empty.
    DebugPanelWidget::AnnouncerLookup announcer;
};

// The tray application: the one shared application model, the windows around it, the tray item
// (or its fallback window when the desktop has no tray), and the lifecycle hooks. Under a test
// harness it builds no controller, no permission provider and no tray, and both hooks do nothing.
// Main thread only; the QApplication must exist before it is made.
class HostApplication {
public:
    // The pause after the stop that lets the transport's close packets reach a connected client.
    static constexpr std::chrono::milliseconds peerPause{150};
    // From the menu's 再試一次 to the retry: the menu has closed and released its grab by then.
    static constexpr std::chrono::milliseconds retryAfterMenuCloses{100};

    struct Options {
        bool runningTests = false;
        // Built before the controller; not called under a test harness.
        std::function<std::shared_ptr<hostcore::PermissionProviding>()> makePermissionProvider;
        // Builds every host service; may throw (the start-up error). Not called under a harness.
        std::function<HostControllerParts(const std::shared_ptr<hostcore::PermissionProviding>&)> makeController;
        std::shared_ptr<platform::PreferencesStore> defaults;
        ui::SettingsWindowPresenter::ModelFactory makeSettingsModel;
        std::shared_ptr<const ui::PeerDateText> dates;
        std::string versionText;
        // Replaces this process's image with a new one of the same program; returns only when it
        // failed. Called by relaunch after the orderly stop.
        std::function<void()> exec;
        std::function<void(std::chrono::milliseconds)> sleep;
        // Whether a system tray can take the icon; asked at start and every trayCheckInterval after.
        std::function<bool()> trayAvailable;
        // Ends the process after the orderly stop that followed the display's going away (says so
        // and exits with status 1); never returns in the program.
        std::function<void()> endAfterLostDisplay;
        // Shows the reason the host must not run in a window that a person at the display closes,
        // returning once it was closed. Empty where nobody would see it (no display, tests).
        std::function<void(const std::string& message)> showStopMessage;
        // The login item's autostart entry, named with the command that removes it in that window.
        std::filesystem::path loginItemEntry;
        // The user's home folder, written "~" in that command; may be empty.
        std::filesystem::path home;
        // This computer's name, which the menu shows while the host could not start (once it runs,
        // the controller's host information names it); empty: the model's fallback name.
        std::string computerName;
    };

    // How often the tray's coming and going is looked at.
    static constexpr std::chrono::milliseconds trayCheckInterval{2000};

    // The start-up error's text for a controller that could not be built.
    static std::string startupErrorText(const std::string& description);
    // The window's text for an unreadable identity: the advice of the standard-error line in the
    // interface's words, then the command that removes the login item, so that a host started at
    // login can be kept from starting again.
    static std::string unreadableIdentityMessage(const std::filesystem::path& loginItemEntry,
                                                 const std::filesystem::path& home);

    explicit HostApplication(Options options);
    ~HostApplication();
    HostApplication(const HostApplication&) = delete;
    HostApplication& operator=(const HostApplication&) = delete;

    // Closing the last window never quits: the host lives in the tray. Launch runs once the event
    // loop runs, the shutdown when the application is about to quit. A host that must not run
    // instead ends the loop with its stop status as soon as it runs.
    void install(QApplication& application);

    // The application finished launching: launches the model (not under a test harness).
    void didFinishLaunching();
    // The application is about to end: stops the controller in order (Goodbye to the client, the
    // close packets), then pauses briefly when a peer was present. Runs once; nothing under a
    // test harness or without a controller.
    void willTerminate();
    // The menu's "再試一次" after a failed start: builds the controller again (the keyring may ask to
    // be unlocked again) and hands the model the controller or the new start-up error. An identity
    // item found unreadable stops the application as at a start.
    void retryStart();
    // The keyring's unlock prompt that a start stopped waiting for was answered at last (told on
    // the main thread; `failure` empty when the keyring is now unlocked): the start is made again as
    // 再試一次 makes it, and goes through without a prompt; a cancelled unlock (or another failure)
    // becomes the failed start's text. Nothing once a controller runs or the host must stop.
    void keyringUnlockAnswered(const std::exception_ptr& failure);
    // The model's relaunch: the orderly stop first, so the new process never races this one for
    // the port, then the program again. Quits with code 1 if the new image could not start.
    void relaunch();
    // The display went away under the host: the orderly stop of willTerminate, then
    // endAfterLostDisplay, at once and without a return to the event loop (Qt would end the process
    // on its broken connection there). Runs once.
    void displayWentAway();
    static bool shouldTerminateAfterLastWindowClosed() { return false; }
    // Follows the tray: when it went away, the menu's window shows (as at a start without a tray);
    // when it came back, that window hides and the icon's menu serves again. Runs every
    // trayCheckInterval once the tray item is built.
    void followTray();

    // The status the application stops with as soon as its loop runs, when the host must not run:
    // this computer's identity item cannot be read (said on standard error; no tray is built).
    std::optional<int> stopStatus() const { return stopStatus_; }
    // What the window shown before that stop says; empty when the host runs.
    const std::string& stopMessage() const { return stopMessage_; }
    const std::shared_ptr<ui::HostAppModel>& model() const { return model_; }
    TrayItem* tray() const { return tray_.get(); }
    // The window that holds a menu of its own while there is no tray; made the first time.
    TrayFallbackWindow* fallbackWindow() const { return fallback_; }
    // The tray icon's menu.
    MenuBarPanel* panel() const { return panel_; }
    ui::SettingsWindowPresenter& settingsWindow() { return *settingsWindow_; }

private:
    // Builds the controller into parts_: the start-up error's text when it failed, none when it was
    // built or when the host must not run (stopStatus_ is then set).
    std::optional<std::string> buildController();
    void buildTray();
    void showFallbackWindow();

    Options options_;
    std::shared_ptr<QtMainQueue> mainQueue_;
    std::shared_ptr<QtWindowBackend> windowBackend_;
    std::shared_ptr<QtSettingsWindowBackend> settingsBackend_;
    std::unique_ptr<ui::SettingsWindowPresenter> settingsWindow_;
    std::shared_ptr<hostcore::PermissionProviding> permissionProvider_;
    HostControllerParts parts_;
    std::shared_ptr<ui::HostAppModel> model_;
    std::shared_ptr<ui::MenuBarController> menu_;
    MenuBarPanel* panel_ = nullptr;
    std::unique_ptr<TrayItem> tray_;
    TrayFallbackWindow* fallback_ = nullptr;
    std::unique_ptr<QWidget> panelOwner_;
    bool terminated_ = false;
    std::optional<int> stopStatus_;
    std::string stopMessage_;
    bool displayLost_ = false;
    bool trayAvailable_ = false;
    std::unique_ptr<QTimer> trayWatch_;
};

} // namespace druvel::uiqt
