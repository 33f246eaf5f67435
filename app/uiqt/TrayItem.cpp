#include "app/uiqt/TrayItem.h"

#include "app/ui/HostAppModel.h"
#include "app/uiqt/MenuBarPanel.h"
#include "app/uiqt/SymbolIcon.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QSystemTrayIcon>

#include <algorithm>

namespace druvel::uiqt {

TrayItem::TrayItem(std::shared_ptr<ui::MenuBarController> controller, MenuBarPanel* panel)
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
    // Only what changed is set: a tray redraws the icon at every setIcon, also with the same
    // drawing, and on X11 that redraw is damage on the screen the host itself captures. Setting it
    // again at each status change would make a frame, new figures, a status change, and so on.
    const ui::MenuBarLabel label = controller_->label();
    const QString symbol = QString::fromStdString(label.symbol);
    if (!iconSet_ || symbol != symbol_) {
        symbol_ = symbol;
        icon_->setIcon(symbolIcon(label.symbol));
        iconSet_ = true;
    }
    const QString toolTip = QString::fromStdString(ui::trayToolTip(label));
    if (toolTip != icon_->toolTip()) {
        icon_->setToolTip(toolTip);
    }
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
    // The closed menu did not follow the model: it is brought up to date before it is measured.
    panel_->render();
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
