#pragma once

#include <QWidget>

namespace druvel::uiqt {

class MenuBarPanel;

// Where the menu window lives when the desktop has no system tray: a normal window titled
// "Druvel" (object name and role "druvel.menu") holding the panel. Its close button minimises it
// instead, so the host never becomes unreachable; quitting stays with the panel's "結束 Druvel".
class TrayFallbackWindow final : public QWidget {
public:
    explicit TrayFallbackWindow(MenuBarPanel* panel, QWidget* parent = nullptr);

protected:
    void closeEvent(QCloseEvent* event) override;
};

// Whether a system tray can take the icon now.
bool systemTrayAvailable();

} // namespace druvel::uiqt
