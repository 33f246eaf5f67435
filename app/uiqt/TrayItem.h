#pragma once

#include "app/ui/MenuBarContent.h"
#include "app/ui/Observable.h"

#include <QString>

#include <memory>
#include <vector>

class QSystemTrayIcon;

namespace druvel::uiqt {

class MenuBarPanel;

// The tray icon: the status symbol and the tooltip "Druvel：<status>" (escaped, since trays may
// read tooltips as markup), following every change of the model's status. The icon is set only
// when its symbol changed and the tooltip only when its text did. Activating the icon shows the
// menu window next to the pointer, or hides it when it is already shown.
class TrayItem {
public:
    TrayItem(std::shared_ptr<ui::MenuBarController> controller, MenuBarPanel* panel);
    ~TrayItem();
    TrayItem(const TrayItem&) = delete;
    TrayItem& operator=(const TrayItem&) = delete;

    void update();
    void show();
    QSystemTrayIcon& icon() { return *icon_; }
    // The symbol the icon currently draws.
    const QString& symbol() const { return symbol_; }

private:
    void togglePanel();

    std::shared_ptr<ui::MenuBarController> controller_;
    MenuBarPanel* panel_;
    std::unique_ptr<QSystemTrayIcon> icon_;
    std::vector<ui::ObservationToken> observations_;
    QString symbol_;
    bool iconSet_ = false;
};

} // namespace druvel::uiqt
