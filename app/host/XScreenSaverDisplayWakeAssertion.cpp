#include "app/host/XScreenSaverDisplayWakeAssertion.h"

namespace druvel::host {

XScreenSaverDisplayWakeAssertion::XScreenSaverDisplayWakeAssertion(std::shared_ptr<ScreenSaverControlling> control)
    : control_(std::move(control)) {}

XScreenSaverDisplayWakeAssertion::~XScreenSaverDisplayWakeAssertion() { release(); }

void XScreenSaverDisplayWakeAssertion::acquire(std::string_view) {
    std::lock_guard lock(assertionLock_);
    if (assertion_) {
        return;
    }
    try {
        assertion_ = control_->suspend(true);
    } catch (...) {
        assertion_ = false; // the display stays free to sleep; the session goes on
    }
}

void XScreenSaverDisplayWakeAssertion::release() {
    std::lock_guard lock(assertionLock_);
    if (!assertion_) {
        return;
    }
    assertion_ = false;
    try {
        control_->suspend(false);
    } catch (...) {
        // A server that went away holds no suspension of ours any more.
    }
}

void XScreenSaverDisplayWakeAssertion::declareUserActivity(std::string_view) {
    std::lock_guard lock(userActivityLock_);
    try {
        control_->resetIdle();
    } catch (...) {
        // The result of a declaration is not used.
    }
}

bool XScreenSaverDisplayWakeAssertion::held() const {
    std::lock_guard lock(assertionLock_);
    return assertion_;
}

} // namespace druvel::host
