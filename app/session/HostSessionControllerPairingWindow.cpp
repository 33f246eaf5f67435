// The pairing window and lockout: opening and closing the window, issuing, renewing and expiring
// the code, the lockout after repeated failures, and the "pm" key of the advertisement. The code,
// its single use and the failure count live in the code issuer; the controller mirrors them for
// display and keeps the expiry and lockout-end timers.

#include "app/session/HostSessionController.h"
#include "security/DefaultPairingCodeIssuer.h"

#include <cmath>

namespace druvel::session {

namespace {

platform::Date secondsFromNow(double seconds) {
    return platform::Date{platform::Date::now().sinceReferenceDate + seconds};
}

void cancelTimer(std::shared_ptr<hostcore::SessionCancellable>& timer) {
    if (timer) {
        timer->cancel();
        timer.reset();
    }
}

} // namespace

void HostSessionController::openPairingWindow() {
    submit([](HostSessionController& c) { c.handleOpenPairingWindow(false); });
}

void HostSessionController::regenerateCode() {
    submit([](HostSessionController& c) { c.handleOpenPairingWindow(true); });
}

void HostSessionController::closePairingWindow() {
    submit([](HostSessionController& c) { c.handleClosePairingWindow(); });
}

void HostSessionController::resetPairingAttempt() {
    auto& attempt = snapshot_.pairing.attempt;
    if (!attempt.is<hostcore::PairingAttemptStatus::InProgress>() &&
        !attempt.is<hostcore::PairingAttemptStatus::AwaitingApproval>()) {
        attempt = hostcore::PairingAttemptStatus::waitingForDevice();
    }
}

void HostSessionController::handleOpenPairingWindow(bool forceNewCode) {
    DRUVEL_ASSERT_ON_QUEUE(*queue_);
    const bool wasOpen = snapshot_.pairing.isOpen;
    snapshot_.pairing.isOpen = true;
    const bool keep = !forceNewCode && wasOpen && snapshot_.pairing.code && deps_.codeIssuer->hasActiveCode();
    if (!keep) {
        snapshot_.pairing.lastFailure.reset();
        issuePairingCode();
    }
    publishSnapshot();
}

void HostSessionController::issuePairingCode() {
    DRUVEL_ASSERT_ON_QUEUE(*queue_);
    cancelTimer(pairingExpiryTimer_);
    const auto code = deps_.codeIssuer->issue();
    if (!code) {
        snapshot_.pairing.code.reset();
        snapshot_.pairing.expiresAt.reset();
        if (deps_.codeIssuer->isLockedOut()) {
            startLockout();
        }
        refreshAdvertisement();
        return;
    }
    snapshot_.pairing.code = *code;
    snapshot_.pairing.expiresAt = secondsFromNow(deps_.tuning.pairingWindowSeconds);
    snapshot_.pairing.lockedOutUntil.reset();
    resetPairingAttempt();
    std::weak_ptr<HostSessionController> weak = weak_from_this();
    pairingExpiryTimer_ = deps_.scheduler->schedule(deps_.tuning.pairingWindowSeconds, *queue_,
                                                    [weak, value = code->value] {
                                                        if (const auto c = weak.lock()) {
                                                            c->pairingCodeExpired(value);
                                                        }
                                                    });
    refreshAdvertisement();
    recordEvent("配對視窗已開啟（120 秒）");
}

void HostSessionController::handleClosePairingWindow() {
    DRUVEL_ASSERT_ON_QUEUE(*queue_);
    snapshot_.pairing.isOpen = false;
    deps_.codeIssuer->revoke();
    cancelTimer(pairingExpiryTimer_);
    snapshot_.pairing.code.reset();
    snapshot_.pairing.expiresAt.reset();
    resetPairingAttempt();
    refreshAdvertisement();
    publishSnapshot();
}

void HostSessionController::pairingCodeExpired(std::uint32_t codeValue) {
    DRUVEL_ASSERT_ON_QUEUE(*queue_);
    if (!snapshot_.pairing.code || snapshot_.pairing.code->value != codeValue) {
        return;   // consumed, replaced or withdrawn meanwhile
    }
    pairingExpiryTimer_.reset();
    deps_.codeIssuer->revoke();
    snapshot_.pairing.code.reset();
    snapshot_.pairing.expiresAt.reset();
    if (snapshot_.pairing.attempt.is<hostcore::PairingAttemptStatus::WaitingForDevice>()) {
        snapshot_.pairing.attempt = hostcore::PairingAttemptStatus::expired();
    }
    refreshAdvertisement();
    recordEvent("配對碼已過期");
    publishSnapshot();
}

void HostSessionController::startLockout() {
    DRUVEL_ASSERT_ON_QUEUE(*queue_);
    double remaining = deps_.tuning.fallbackLockoutSeconds;
    if (auto* issuer = dynamic_cast<security::DefaultPairingCodeIssuer*>(deps_.codeIssuer.get())) {
        remaining = static_cast<double>(issuer->lockoutRemainingSeconds());
    }
    snapshot_.pairing.lockedOutUntil = secondsFromNow(remaining);
    snapshot_.pairing.code.reset();
    snapshot_.pairing.expiresAt.reset();
    cancelTimer(lockoutTimer_);
    std::weak_ptr<HostSessionController> weak = weak_from_this();
    lockoutTimer_ = deps_.scheduler->schedule(remaining + 0.5, *queue_, [weak] {
        if (const auto c = weak.lock()) {
            c->lockoutEnded();
        }
    });
    const double whole = std::isfinite(remaining) ? std::round(remaining) : 0.0;
    recordEvent("配對失敗次數過多，暫停配對 " + std::to_string(static_cast<std::int64_t>(whole)) + " 秒");
}

void HostSessionController::lockoutEnded() {
    DRUVEL_ASSERT_ON_QUEUE(*queue_);
    lockoutTimer_.reset();
    if (deps_.codeIssuer->isLockedOut()) {
        startLockout();
        publishSnapshot();
        return;
    }
    snapshot_.pairing.lockedOutUntil.reset();
    const auto& attempt = snapshot_.pairing.attempt;
    if (snapshot_.pairing.isOpen && !snapshot_.pairing.code &&
        !attempt.is<hostcore::PairingAttemptStatus::InProgress>() &&
        !attempt.is<hostcore::PairingAttemptStatus::AwaitingApproval>()) {
        issuePairingCode();
    }
    publishSnapshot();
}

void HostSessionController::refreshAdvertisement() {
    DRUVEL_ASSERT_ON_QUEUE(*queue_);
    deps_.listener->updateAdvertisement(currentAdvertisement());
}

} // namespace druvel::session
