#include "app/uiqt/PairingAndDebugContentFactory.h"

#include "app/ui/HostAppModel.h"
#include "app/uiqt/ApprovalWindowWidget.h"
#include "app/uiqt/PairingWindowWidget.h"
#include "app/uiqt/PermissionOnboardingWidget.h"

namespace druvel::uiqt {

std::unique_ptr<QWidget> PairingAndDebugContentFactory::operator()(const ui::WindowRootView& root) const {
    auto shared = model.lock();
    switch (root.kind) {
    case ui::HostWindowKind::pairing:
        return shared ? std::make_unique<PairingWindowWidget>(shared, clock) : nullptr;
    case ui::HostWindowKind::approval:
        return shared ? std::make_unique<ApprovalWindowWidget>(shared, clock) : nullptr;
    case ui::HostWindowKind::permissions:
        if (!permissionProvider || !mainQueue) {
            return nullptr;
        }
        return std::make_unique<PermissionOnboardingWidget>(permissionProvider, mainQueue, root.onDone,
                                                            root.onRelaunch, root.hostNotStarted);
    case ui::HostWindowKind::debug:
        return shared ? std::make_unique<DebugPanelWidget>(shared, announcer) : nullptr;
    default:
        return nullptr;
    }
}

} // namespace druvel::uiqt
