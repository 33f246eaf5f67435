#pragma once

#include "app/ui/Observable.h"
#include "hostcore/HostPermission.h"
#include "hostcore/PermissionProviding.h"
#include "platform/SerialQueue.h"
#include "protocol/HostPermissionState.h"
#include "protocol/UUID.h"

#include <memory>
#include <optional>

namespace druvel::ui {

// The permissions window's model: the permissions last reported by the provider, followed while
// the window is visible. Confined to the main queue; the provider's reports arrive on its own queue
// and are handed over by a post that holds the model weakly, so a report for a model that is gone is
// dropped.
class PermissionOnboardingModel final : public std::enable_shared_from_this<PermissionOnboardingModel> {
public:
    // `state` starts as a fresh read of the provider; nothing is registered yet.
    static std::shared_ptr<PermissionOnboardingModel> make(std::shared_ptr<hostcore::PermissionProviding> provider,
                                                           std::shared_ptr<platform::SerialQueue> mainQueue);

    PermissionOnboardingModel(const PermissionOnboardingModel&) = delete;
    PermissionOnboardingModel& operator=(const PermissionOnboardingModel&) = delete;
    // Removes a registration still held, so the provider does not poll for a window that is gone.
    ~PermissionOnboardingModel();

    Observable<protocol::HostPermissionState>& state() { return state_; }
    const Observable<protocol::HostPermissionState>& state() const { return state_; }
    const std::optional<protocol::UUID>& observerToken() const { return observerToken_; }

    // When the content is shown: registers with the provider unless already registered.
    void startObserving();
    // When the content goes away: removes the registration, if any.
    void stopObserving();

    bool allGranted() const;
    bool isGranted(hostcore::HostPermission permission) const;
    void request(hostcore::HostPermission permission);
    void openSettings(hostcore::HostPermission permission);

private:
    PermissionOnboardingModel(std::shared_ptr<hostcore::PermissionProviding> provider,
                              std::shared_ptr<platform::SerialQueue> mainQueue);

    Observable<protocol::HostPermissionState> state_;
    std::shared_ptr<hostcore::PermissionProviding> provider_;
    std::optional<protocol::UUID> observerToken_;
    std::shared_ptr<platform::SerialQueue> mainQueue_;
};

} // namespace druvel::ui
