#include "app/ui/HostAppModel.h"

#include "hostcore/HostInfo.h"

#include <system_error>
#include <utility>

namespace druvel::ui {
namespace {

using protocol::HostPermissionState;

bool hasBothPermissions(HostPermissionState state) {
    return state.contains(HostPermissionState::screenRecording) && state.contains(HostPermissionState::postEvents);
}

} // namespace

std::shared_ptr<HostAppModel> HostAppModel::make(Dependencies deps) {
    return std::shared_ptr<HostAppModel>(new HostAppModel(std::move(deps)));
}

HostAppModel::HostAppModel(Dependencies deps)
    : snapshot_(initialSnapshot(deps.hostName.value_or(hostcore::fallbackHostName))),
      startupError_(std::move(deps.startupError)),
      controller_(std::move(deps.controller)),
      permissionProvider_(std::move(deps.permissionProvider)),
      mainQueue_(std::move(deps.mainQueue)),
      windows_(std::move(deps.windowBackend)),
      defaults_(std::move(deps.defaults)),
      relaunch_(std::move(deps.relaunch)),
      retryStart_(std::move(deps.retryStart)) {}

hostcore::HostSessionSnapshot HostAppModel::initialSnapshot(std::string hostName) {
    hostcore::HostSessionSnapshot s;
    s.hostName = std::move(hostName);
    return s;
}

HostPermissionState HostAppModel::permissions() const {
    if (!controller_ && permissionProvider_) {
        return permissionProvider_->state();
    }
    return snapshot_.get().permissions;
}

bool HostAppModel::hasMissingPermissions() const {
    return !hasBothPermissions(permissions());
}

std::vector<NoticeBanner> HostAppModel::notices() const {
    std::vector<NoticeBanner> shown;
    if (lostPairingsNotice_.get()) {
        shown.push_back(ui::lostPairingsNotice());
    }
    if (settingsResetNotice_.get()) {
        shown.push_back(ui::settingsResetNotice());
    }
    return shown;
}

bool HostAppModel::onboardingShown() const {
    // As a Boolean user default reads: absent is false, a number counts by being non-zero.
    const auto stored = defaults_ ? defaults_->value(onboardingShownKey) : std::nullopt;
    if (!stored) {
        return false;
    }
    if (stored->is_boolean()) {
        return stored->get<bool>();
    }
    if (stored->is_number()) {
        return stored->get<double>() != 0;
    }
    return false;
}

void HostAppModel::launch() {
    if (launched_) {
        return;
    }
    launched_ = true;
    if (controller_) {
        startController();
    }
}

void HostAppModel::startController() {
    controller_->setSnapshotHandler(
        [weak = weak_from_this(), queue = mainQueue_](const hostcore::HostSessionSnapshot& published) {
            queue->post([weak, copy = published]() mutable {
                if (auto model = weak.lock()) {
                    model->apply(std::move(copy));
                }
            });
        });
    controller_->start();
    const HostPermissionState state = permissionProvider_ ? permissionProvider_->state() : HostPermissionState{};
    if (!onboardingShown() || !hasBothPermissions(state)) {
        if (defaults_) {
            try {
                defaults_->setValue(onboardingShownKey, true);
            } catch (const std::system_error&) {
                // The window still opens; the flag is written again at the next launch.
            }
        }
        openPermissionsWindow();
    }
}

void HostAppModel::apply(hostcore::HostSessionSnapshot next) {
    DRUVEL_ASSERT_ON_QUEUE(*mainQueue_);
    const hostcore::PairingAttemptStatus previousAttempt = snapshot_.get().pairing.attempt;
    snapshot_.set(std::move(next));
    const hostcore::HostSessionSnapshot& current = snapshot_.get();

    if (!current.approval) {
        if (shownApprovalID_) {
            // Cleared first, so the window's close handler denies nothing.
            shownApprovalID_.reset();
            windows_.close(HostWindowKind::approval);
        }
    } else if (shownApprovalID_ != current.approval->id) {
        shownApprovalID_ = current.approval->id;
        openApprovalWindow();
    }

    // Read again: opening a window may have run code that touched the model.
    const HostPermissionState permissions = snapshot_.get().permissions;
    if (lastPermissions_ && hasBothPermissions(*lastPermissions_) && !hasBothPermissions(permissions)) {
        openPermissionsWindow();
    }
    lastPermissions_ = permissions;

    const auto& attempt = snapshot_.get().pairing.attempt;
    if (attempt.is<hostcore::PairingAttemptStatus::Succeeded>() && !(attempt == previousAttempt)) {
        // A phone paired again: the notice of the lost pairings has done its work.
        lostPairingsNotice_.set(false);
        mainQueue_->postAfter(pairingSuccessCloseDelay, [weak = weak_from_this()] {
            auto model = weak.lock();
            if (model && model->snapshot_.get().pairing.attempt.is<hostcore::PairingAttemptStatus::Succeeded>()) {
                model->windows_.close(HostWindowKind::pairing);
            }
        });
    }
}

void HostAppModel::openPermissionsWindow() {
    if (!permissionProvider_) {
        return;
    }
    WindowRootView root;
    root.kind = HostWindowKind::permissions;
    root.initialPermissions = permissionProvider_->state();
    root.hostNotStarted = startupError_.get().has_value();
    root.onDone = [weak = weak_from_this()] {
        if (auto model = weak.lock()) {
            model->windows_.close(HostWindowKind::permissions);
        }
    };
    root.onRelaunch = [weak = weak_from_this()] {
        if (auto model = weak.lock()) {
            model->relaunch();
        }
    };
    windows_.open(std::move(root));
}

void HostAppModel::openApprovalWindow() {
    windows_.setCloseHandler(HostWindowKind::approval, [weak = weak_from_this()] {
        auto model = weak.lock();
        if (model && model->shownApprovalID_ && model->controller_) {
            model->controller_->resolveApproval(*model->shownApprovalID_, false);
        }
    });
    windows_.open(WindowRootView{HostWindowKind::approval, {}, {}, {}});
}

void HostAppModel::openPairingWindow() {
    if (controller_) {
        controller_->openPairingWindow();
    }
    windows_.setCloseHandler(HostWindowKind::pairing, [weak = weak_from_this()] {
        auto model = weak.lock();
        if (model && model->controller_) {
            model->controller_->closePairingWindow();
        }
    });
    windows_.open(WindowRootView{HostWindowKind::pairing, {}, {}, {}});
}

void HostAppModel::openPairedDevicesWindow() {
    windows_.open(WindowRootView{HostWindowKind::pairedDevices, {}, {}, {}});
}

void HostAppModel::openDebugWindow() {
    windows_.open(WindowRootView{HostWindowKind::debug, {}, {}, {}});
}

void HostAppModel::closePairingWindow() {
    windows_.close(HostWindowKind::pairing);
}

void HostAppModel::relaunch() {
    if (relaunch_) {
        relaunch_();
    }
}

void HostAppModel::retryStart() {
    if (canRetryStart()) {
        retryStart_();
    }
}

void HostAppModel::startSucceeded(std::shared_ptr<HostControllerPort> controller, std::string hostName) {
    if (controller_ || !controller) {
        return;
    }
    controller_ = std::move(controller);
    snapshot_.set(initialSnapshot(std::move(hostName)));
    startupError_.set(std::nullopt);
    // A permissions window opened while the host was not running says so: it is built again.
    if (windows_.hasWindow(HostWindowKind::permissions)) {
        windows_.close(HostWindowKind::permissions);
        openPermissionsWindow();
    }
    if (launched_) {
        startController();
    }
}

void HostAppModel::startFailed(std::string startupError) {
    if (!controller_) {
        startupError_.set(std::move(startupError));
    }
}

void HostAppModel::regeneratePairingCode() {
    if (controller_) {
        controller_->regenerateCode();
    }
}

void HostAppModel::resolveApproval(protocol::UUID approvalID, bool allow) {
    if (controller_) {
        controller_->resolveApproval(approvalID, allow);
    }
}

void HostAppModel::removePairedPeer(protocol::StaticPublicKey key) {
    if (controller_) {
        controller_->removePairedPeer(std::move(key));
    }
}

void HostAppModel::disconnectClient() {
    if (controller_) {
        controller_->disconnect();
    }
}

void HostAppModel::pairedDevicesSetAside() {
    if (!lostPairingsNoticeDismissed_) {
        lostPairingsNotice_.set(true);
    }
}

void HostAppModel::dismissLostPairingsNotice() {
    lostPairingsNoticeDismissed_ = true;
    lostPairingsNotice_.set(false);
}

void HostAppModel::preferencesSetAside() {
    if (!settingsResetNoticeDismissed_) {
        settingsResetNotice_.set(true);
    }
}

void HostAppModel::mdnsDaemonUnreachable() { mdnsDaemonMissing_.set(true); }

void HostAppModel::mdnsDaemonReachable() { mdnsDaemonMissing_.set(false); }

void HostAppModel::dismissNotice(NoticeKind kind) {
    switch (kind) {
    case NoticeKind::lostPairings: dismissLostPairingsNotice(); break;
    case NoticeKind::settingsReset:
        settingsResetNoticeDismissed_ = true;
        settingsResetNotice_.set(false);
        break;
    }
}

} // namespace druvel::ui
