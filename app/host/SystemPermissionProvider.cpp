#include "app/host/SystemPermissionProvider.h"

#include <algorithm>

namespace druvel::host {

using protocol::HostPermissionState;

std::shared_ptr<SystemPermissionProvider> SystemPermissionProvider::make(
    std::shared_ptr<platform::SerialQueue> queue, bool usesTimer, std::shared_ptr<PermissionChecking> checker,
    std::shared_ptr<SystemSettingsOpening> opener) {
    return std::shared_ptr<SystemPermissionProvider>(
        new SystemPermissionProvider(std::move(queue), usesTimer, std::move(checker), std::move(opener)));
}

SystemPermissionProvider::SystemPermissionProvider(std::shared_ptr<platform::SerialQueue> queue, bool usesTimer,
                                                   std::shared_ptr<PermissionChecking> checker,
                                                   std::shared_ptr<SystemSettingsOpening> opener)
    : queue_(std::move(queue)), checker_(std::move(checker)), opener_(std::move(opener)), usesTimer_(usesTimer) {}

SystemPermissionProvider::~SystemPermissionProvider() {
    if (timer_) {
        timer_->cancel();
    }
}

HostPermissionState SystemPermissionProvider::state() const {
    HostPermissionState state;
    if (checker_->preflightScreenCaptureAccess()) {
        state |= HostPermissionState::screenRecording;
    }
    if (checker_->preflightPostEventAccess()) {
        state |= HostPermissionState::postEvents;
    }
    return state;
}

void SystemPermissionProvider::request(hostcore::HostPermission permission) {
    queue_->post([self = shared_from_this(), permission] {
        if (permission == hostcore::HostPermission::postEvents) {
            self->checker_->requestPostEventAccess();
        } else {
            self->checker_->requestScreenCaptureAccess();
        }
        self->refresh();
    });
}

void SystemPermissionProvider::openSettings(hostcore::HostPermission permission) {
    opener_->open(permission == hostcore::HostPermission::postEvents ? postEventsSettingsURL
                                                                     : screenRecordingSettingsURL);
}

protocol::UUID SystemPermissionProvider::addObserver(std::function<void(HostPermissionState)> observer) {
    const protocol::UUID token = protocol::UUID::random();
    queue_->post([self = shared_from_this(), token, observer = std::move(observer)]() mutable {
        self->refresh();
        self->observers_.emplace_back(token, observer);
        observer(*self->lastState_);
        if (self->usesTimer_ && !self->timer_) {
            self->startPoll();
        }
    });
    return token;
}

void SystemPermissionProvider::removeObserver(const protocol::UUID& token) {
    queue_->post([self = shared_from_this(), token] {
        std::erase_if(self->observers_, [&](const auto& entry) { return entry.first == token; });
        if (self->observers_.empty() && self->timer_) {
            self->timer_->cancel();
            self->timer_.reset();
        }
    });
}

void SystemPermissionProvider::refresh() {
    DRUVEL_ASSERT_ON_QUEUE(*queue_);
    const HostPermissionState current = state();
    if (lastState_ == current) {
        return;
    }
    lastState_ = current;
    // A copy: an observer may add or remove observers while it runs.
    const auto observers = observers_;
    for (const auto& [token, observer] : observers) {
        observer(current);
    }
}

void SystemPermissionProvider::startPoll() { schedulePoll(); }

void SystemPermissionProvider::schedulePoll() {
    std::weak_ptr<SystemPermissionProvider> weak = weak_from_this();
    timer_ = queue_->postAfter(pollInterval, [weak] {
        if (auto self = weak.lock()) {
            if (!self->timer_) {
                return;
            }
            self->refresh();
            if (self->timer_) {
                self->schedulePoll();
            }
        }
    });
}

} // namespace druvel::host
