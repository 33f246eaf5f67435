#include "app/host/LinuxHostServices.h"

// Placeholder services until the X11 ones are in: no display, no wake, no permission.
namespace druvel::host {
namespace {

class NoDisplays final : public hostcore::HostDisplayProviding {
public:
    std::vector<protocol::DisplayInfo> currentDisplays() const override { return {}; }
    void setChangeHandler(std::function<void()>) override {}
};

class NoWake final : public hostcore::DisplayWakeAsserting {
public:
    void acquire(std::string_view) override {}
    void release() override {}
    void declareUserActivity(std::string_view) override {}
};

class NoPermissions final : public hostcore::PermissionProviding {
public:
    protocol::HostPermissionState state() const override { return {}; }
    void request(hostcore::HostPermission) override {}
    void openSettings(hostcore::HostPermission) override {}
    protocol::UUID addObserver(std::function<void(protocol::HostPermissionState)> observer) override {
        observer(state());
        return {};
    }
    void removeObserver(const protocol::UUID&) override {}
};

} // namespace

std::shared_ptr<hostcore::HostDisplayProviding> makeSystemDisplayProvider() { return std::make_shared<NoDisplays>(); }
std::shared_ptr<hostcore::DisplayWakeAsserting> makeDisplayWakeAssertion() { return std::make_shared<NoWake>(); }
std::shared_ptr<hostcore::PermissionProviding> makeSystemPermissionProvider() {
    return std::make_shared<NoPermissions>();
}
hostcore::HostInfo makeHostDescription() { return {"Linux", "Linux", "Linux", "0"}; }

} // namespace druvel::host
