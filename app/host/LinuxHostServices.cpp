#include "app/host/LinuxHostServices.h"

#include "app/host/HostDescription.h"
#include "app/host/SystemDisplayProvider.h"
#include "app/host/SystemPermissionProvider.h"
#include "app/host/X11CapabilityChecker.h"
#include "app/host/XScreenSaverDisplayWakeAssertion.h"
#include "app/host/XcbRandrDisplaySource.h"
#include "app/host/XcbScreenSaverControl.h"
#include "platform/AsioSerialQueue.h"

namespace druvel::host {

std::shared_ptr<hostcore::HostDisplayProviding> makeSystemDisplayProvider() {
    return SystemDisplayProvider::make(std::make_shared<platform::AsioSerialQueue>("displays"),
                                       std::make_shared<XcbRandrDisplaySource>());
}

std::shared_ptr<hostcore::DisplayWakeAsserting> makeDisplayWakeAssertion() {
    return std::make_shared<XScreenSaverDisplayWakeAssertion>(std::make_shared<XcbScreenSaverControl>());
}

std::shared_ptr<hostcore::PermissionProviding> makeSystemPermissionProvider() {
    return SystemPermissionProvider::make(std::make_shared<platform::AsioSerialQueue>("permissions.poll"), true,
                                          std::make_shared<X11CapabilityChecker>(),
                                          std::make_shared<NoSettingsPage>());
}

hostcore::HostInfo makeHostDescription() {
    return currentHostInfo(ApplicationBundle::main(), SystemInfoSource::system());
}

} // namespace druvel::host
