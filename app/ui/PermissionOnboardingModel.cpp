#include "app/ui/PermissionOnboardingModel.h"

#include <utility>

namespace druvel::ui {

using protocol::HostPermissionState;

std::shared_ptr<PermissionOnboardingModel> PermissionOnboardingModel::make(
    std::shared_ptr<hostcore::PermissionProviding> provider, std::shared_ptr<platform::SerialQueue> mainQueue) {
    return std::shared_ptr<PermissionOnboardingModel>(
        new PermissionOnboardingModel(std::move(provider), std::move(mainQueue)));
}

PermissionOnboardingModel::PermissionOnboardingModel(std::shared_ptr<hostcore::PermissionProviding> provider,
                                                     std::shared_ptr<platform::SerialQueue> mainQueue)
    : state_(provider->state()), provider_(std::move(provider)), mainQueue_(std::move(mainQueue)) {}

PermissionOnboardingModel::~PermissionOnboardingModel() { stopObserving(); }

void PermissionOnboardingModel::startObserving() {
    if (observerToken_) {
        return;
    }
    observerToken_ = provider_->addObserver(
        [weak = weak_from_this(), queue = mainQueue_](HostPermissionState reported) {
            queue->post([weak, reported] {
                if (auto model = weak.lock()) {
                    // An equal report is no change: Observable tells nobody.
                    model->state_.set(reported);
                }
            });
        });
}

void PermissionOnboardingModel::stopObserving() {
    if (auto token = std::exchange(observerToken_, std::nullopt)) {
        provider_->removeObserver(*token);
    }
}

bool PermissionOnboardingModel::allGranted() const {
    return state_.get().contains(HostPermissionState::screenRecording | HostPermissionState::postEvents);
}

bool PermissionOnboardingModel::isGranted(hostcore::HostPermission permission) const {
    return state_.get().contains(hostcore::permissionState(permission));
}

void PermissionOnboardingModel::request(hostcore::HostPermission permission) { provider_->request(permission); }

void PermissionOnboardingModel::openSettings(hostcore::HostPermission permission) {
    provider_->openSettings(permission);
}

} // namespace druvel::ui
