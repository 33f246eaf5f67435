#pragma once

#include "app/ui/HostControllerPort.h"
#include "app/ui/HostWindowPresenter.h"
#include "app/ui/NoticeBanner.h"
#include "app/ui/Observable.h"
#include "hostcore/HostSessionSnapshot.h"
#include "hostcore/PermissionProviding.h"
#include "platform/PreferencesStore.h"
#include "platform/SerialQueue.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace druvel::ui {

// The model behind every window and the tray item. It mirrors each snapshot the controller
// publishes, opens and closes the approval, permissions and pairing windows as snapshots change,
// and forwards the windows' actions to the controller. Confined to the main thread (mainQueue):
// snapshots reach it only through posts to that queue, in publication order.
class HostAppModel final : public std::enable_shared_from_this<HostAppModel> {
public:
    // Set once the permissions window was first shown, so later launches open it only when a
    // permission is missing.
    static constexpr std::string_view onboardingShownKey = "dev.druvel.host.onboardingShown";
    // How long the pairing window stays open after a pairing succeeded.
    static constexpr std::chrono::milliseconds pairingSuccessCloseDelay{2500};

    struct Dependencies {
        // None under a test harness or after a start-up error.
        std::shared_ptr<HostControllerPort> controller;
        std::shared_ptr<hostcore::PermissionProviding> permissionProvider;
        std::shared_ptr<platform::SerialQueue> mainQueue;
        std::shared_ptr<platform::PreferencesStore> defaults;
        std::shared_ptr<WindowBackend> windowBackend;
        // The application's relaunch: stop cleanly, quit, and start the program again.
        std::function<void()> relaunch;
        // The host name of the controller's host information; "PC" when there is no controller.
        std::optional<std::string> hostName;
        std::optional<std::string> startupError;
        // After a failed start: builds the host again (the application calls startSucceeded or
        // startFailed with the outcome). Empty where the start cannot be tried again.
        std::function<void()> retryStart;
    };

    static std::shared_ptr<HostAppModel> make(Dependencies deps);

    HostAppModel(const HostAppModel&) = delete;
    HostAppModel& operator=(const HostAppModel&) = delete;

    // The snapshot before the controller's first publication.
    static hostcore::HostSessionSnapshot initialSnapshot(std::string hostName);

    Observable<hostcore::HostSessionSnapshot>& snapshot() { return snapshot_; }
    const Observable<hostcore::HostSessionSnapshot>& snapshot() const { return snapshot_; }
    Observable<std::optional<std::string>>& startupError() { return startupError_; }
    const Observable<std::optional<std::string>>& startupError() const { return startupError_; }
    // Whether the notice that the paired devices' list could not be read is shown: from the
    // moment the list was set aside until a phone pairs again or the notice is dismissed.
    Observable<bool>& lostPairingsNotice() { return lostPairingsNotice_; }
    const Observable<bool>& lostPairingsNotice() const { return lostPairingsNotice_; }
    // Whether the notice that the settings are back to their defaults is shown: from the moment
    // the preferences file was set aside until the notice is dismissed.
    Observable<bool>& settingsResetNotice() { return settingsResetNotice_; }
    const Observable<bool>& settingsResetNotice() const { return settingsResetNotice_; }
    // The notices shown now, in the order the windows draw them.
    std::vector<NoticeBanner> notices() const;
    // Set while the listener's advertiser finds no mDNS daemon: phones cannot find this computer
    // by themselves.
    Observable<bool>& mdnsDaemonMissing() { return mdnsDaemonMissing_; }
    const Observable<bool>& mdnsDaemonMissing() const { return mdnsDaemonMissing_; }

    // The permissions the menu and the permissions window go by: the controller's snapshot while
    // the host runs, the provider's own reading when it could not start (the snapshot then holds
    // none), so that both say the same.
    protocol::HostPermissionState permissions() const;
    // Those permissions lack screen recording or event posting.
    bool hasMissingPermissions() const;
    bool hasController() const { return controller_ != nullptr; }
    HostWindowPresenter& windows() { return windows_; }
    const std::optional<protocol::UUID>& shownApprovalID() const { return shownApprovalID_; }
    bool launched() const { return launched_; }

    // Once: installs the snapshot handler, starts the controller and opens the permissions window
    // on a first run or when a permission is missing.
    void launch();
    // One published snapshot, on the main thread.
    void apply(hostcore::HostSessionSnapshot next);

    void openPermissionsWindow();
    void openApprovalWindow();
    void openPairingWindow();
    void openPairedDevicesWindow();
    void openDebugWindow();
    void closePairingWindow();
    void relaunch();
    // The host could not start: tries again, when the application can.
    bool canRetryStart() const { return !controller_ && startupError_.get() && retryStart_ != nullptr; }
    void retryStart();
    // The outcome of a retry: a controller, started at once as launch starts it (the permissions
    // window opens on a first run or when a permission is missing), or the new start-up error.
    void startSucceeded(std::shared_ptr<HostControllerPort> controller, std::string hostName);
    void startFailed(std::string startupError);

    void regeneratePairingCode();
    void resolveApproval(protocol::UUID approvalID, bool allow);
    void removePairedPeer(protocol::StaticPublicKey key);
    void disconnectClient();
    // The paired devices' list could not be read and was set aside: shows the notice, unless it
    // was dismissed earlier in this run.
    void pairedDevicesSetAside();
    // The notice's dismiss button: it stays away for the rest of the run.
    void dismissLostPairingsNotice();
    // The preferences file could not be read and was set aside: shows the settings notice, unless
    // it was dismissed earlier in this run.
    void preferencesSetAside();
    // The listener's advertiser cannot reach the mDNS daemon.
    void mdnsDaemonUnreachable();
    // The advertiser reaches the mDNS daemon again: phones find this computer by themselves.
    void mdnsDaemonReachable();
    // A notice's dismiss button, whichever notice it is.
    void dismissNotice(NoticeKind kind);

private:
    explicit HostAppModel(Dependencies deps);

    bool onboardingShown() const;
    // Installs the snapshot handler, starts the controller and opens the permissions window on a
    // first run or when a permission is missing.
    void startController();

    Observable<hostcore::HostSessionSnapshot> snapshot_;
    Observable<std::optional<std::string>> startupError_;
    Observable<bool> lostPairingsNotice_{false};
    bool lostPairingsNoticeDismissed_ = false;
    Observable<bool> settingsResetNotice_{false};
    bool settingsResetNoticeDismissed_ = false;
    Observable<bool> mdnsDaemonMissing_{false};
    std::shared_ptr<HostControllerPort> controller_;
    std::shared_ptr<hostcore::PermissionProviding> permissionProvider_;
    std::shared_ptr<platform::SerialQueue> mainQueue_;
    HostWindowPresenter windows_;
    std::optional<protocol::UUID> shownApprovalID_;
    std::optional<protocol::HostPermissionState> lastPermissions_;
    bool launched_ = false;
    std::shared_ptr<platform::PreferencesStore> defaults_;
    std::function<void()> relaunch_;
    std::function<void()> retryStart_;
};

} // namespace druvel::ui
