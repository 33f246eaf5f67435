#include "app/uiqt/TrayFallbackWindow.h"

#include "app/uiqt/MenuBarPanel.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

namespace druvel::uiqt {

TrayFallbackWindow::TrayFallbackWindow(MenuBarPanel* panel, QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("druvel.menu"));
    setWindowRole(QStringLiteral("druvel.menu"));
    setWindowTitle(QStringLiteral("Druvel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    panel->setParent(this);
    layout->addWidget(panel);
}

void TrayFallbackWindow::closeEvent(QCloseEvent* event) {
    // While the application quits, the window goes like any other.
    if (QCoreApplication::closingDown()) {
        QWidget::closeEvent(event);
        return;
    }
    event->ignore();
    showMinimized();
}

bool systemTrayAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

} // namespace druvel::uiqt
