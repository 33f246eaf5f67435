#pragma once

#include "app/ui/WindowBackend.h"
#include "app/uiqt/DebugPanelWidget.h"
#include "hostcore/PermissionProviding.h"
#include "platform/Date.h"
#include "platform/SerialQueue.h"

#include <QWidget>

#include <functional>
#include <memory>

namespace druvel::ui {
class HostAppModel;
}

namespace druvel::uiqt {

// Builds the root views of the pairing, approval, permissions and debug windows around the
// application model; null for any other kind, so it can be chained with the factories of the other
// windows in QtWindowBackend's content factory.
struct PairingAndDebugContentFactory {
    std::weak_ptr<ui::HostAppModel> model;
    std::shared_ptr<hostcore::PermissionProviding> permissionProvider;
    std::shared_ptr<platform::SerialQueue> mainQueue;
    std::function<platform::Date()> clock = [] { return platform::Date::now(); };
    DebugPanelWidget::AnnouncerLookup announcer;

    std::unique_ptr<QWidget> operator()(const ui::WindowRootView& root) const;
};

} // namespace druvel::uiqt
