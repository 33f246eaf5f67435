#include "app/uiqt/TrayItem.h"

#include "app/ui/HostAppModel.h"
#include "app/uiqt/SymbolIcon.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QWidget>

#include <algorithm>

namespace druvel::uiqt {

TrayItem::TrayItem(std::shared_ptr<ui::MenuBarController> controller, QWidget* panel)
    : controller_(std::move(controller)), panel_(panel), icon_(std::make_unique<QSystemTrayIcon>()) {
    QObject::connect(icon_.get(), &QSystemTrayIcon::activated, icon_.get(),
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context) {
                             togglePanel();
                         }
                     });
    observations_.push_back(controller_->model().snapshot().subscribe([this] { update(); }));
    observations_.push_back(controller_->model().startupError().subscribe([this] { update(); }));
    observations_.push_back(controller_->model().mdnsDaemonMissing().subscribe([this] { update(); }));
    update();
}

TrayItem::~TrayItem() { observations_.clear(); }

void TrayItem::update() {
    const ui::MenuBarLabel label = controller_->label();
    symbol_ = QString::fromStdString(label.symbol);
    icon_->setIcon(symbolIcon(label.symbol));
    icon_->setToolTip(QString::fromStdString(ui::trayToolTip(label)));
}

void TrayItem::show() { icon_->show(); }

void TrayItem::togglePanel() {
    if (panel_ == nullptr) {
        return;
    }
    if (panel_->isVisible()) {
        panel_->hide();
        return;
    }
    panel_->adjustSize();
    QPoint at = QCursor::pos();
    if (const QScreen* screen = QGuiApplication::screenAt(at)) {
        const QRect area = screen->availableGeometry();
        at.setX(std::max(area.left(), std::min(at.x() - panel_->width() / 2, area.right() - panel_->width())));
        at.setY(at.y() + panel_->height() > area.bottom() ? at.y() - panel_->height() : at.y());
    }
    panel_->move(at);
    panel_->show();
    panel_->raise();
    panel_->activateWindow();
}

} // namespace druvel::uiqt
