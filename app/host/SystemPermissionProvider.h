#pragma once

#include "app/host/PermissionChecking.h"
#include "hostcore/PermissionProviding.h"
#include "platform/SerialQueue.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace druvel::host {

// The host's permissions as observers see them.
//
// The state is read afresh through the checker on every call. Observers live on the provider's
// queue and are called there: a new observer first triggers a refresh (existing observers hear of
// a change), then hears the current state once. The system says nothing when a permission
// changes, so while at least one observer is registered the provider polls once a second and
// tells every observer when the pair differs from the last one reported. The last reported state
// is never reset: after the poll stops and restarts only a real change is reported.
class SystemPermissionProvider final : public hostcore::PermissionProviding,
                                       public std::enable_shared_from_this<SystemPermissionProvider> {
public:
    static constexpr std::chrono::seconds pollInterval{1};
    static constexpr std::string_view screenRecordingSettingsURL =
        "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture";
    static constexpr std::string_view postEventsSettingsURL =
        "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";

    // `queue` is the provider's own ("permissions.poll" in the application).
    static std::shared_ptr<SystemPermissionProvider> make(std::shared_ptr<platform::SerialQueue> queue,
                                                          bool usesTimer, std::shared_ptr<PermissionChecking> checker,
                                                          std::shared_ptr<SystemSettingsOpening> opener);
    ~SystemPermissionProvider() override;

    protocol::HostPermissionState state() const override;
    void request(hostcore::HostPermission permission) override;
    void openSettings(hostcore::HostPermission permission) override;
    protocol::UUID addObserver(std::function<void(protocol::HostPermissionState)> observer) override;
    void removeObserver(const protocol::UUID& token) override;

private:
    SystemPermissionProvider(std::shared_ptr<platform::SerialQueue> queue, bool usesTimer,
                             std::shared_ptr<PermissionChecking> checker,
                             std::shared_ptr<SystemSettingsOpening> opener);

    void refresh();
    void startPoll();
    void schedulePoll();

    const std::shared_ptr<platform::SerialQueue> queue_;
    const std::shared_ptr<PermissionChecking> checker_;
    const std::shared_ptr<SystemSettingsOpening> opener_;
    const bool usesTimer_;
    // On queue_ only.
    std::vector<std::pair<protocol::UUID, std::function<void(protocol::HostPermissionState)>>> observers_;
    std::optional<protocol::HostPermissionState> lastState_;
    std::shared_ptr<platform::WorkItem> timer_;
};

} // namespace druvel::host
