#pragma once

#include "app/ui/ApprovalContent.h"
#include "app/ui/Observable.h"
#include "platform/Date.h"

#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QStackedWidget;
class QTimer;

namespace druvel::ui {
class HostAppModel;
}

namespace druvel::uiqt {

// The approval window's content. "允許" takes no key at all (not default, not auto-default, and
// Return, Enter and Space are ignored on both buttons); focus starts on "拒絕"; Escape refuses.
class ApprovalWindowWidget final : public QWidget {
public:
    using Clock = std::function<platform::Date()>;

    ApprovalWindowWidget(std::shared_ptr<ui::HostAppModel> model, Clock clock, QWidget* parent = nullptr);

    void refresh();
    const ui::ApprovalContent& content() const { return content_; }

    // The height the content needs at its fixed width (a wrapping label's own hint is for a
    // narrower column, and would open the window taller than it needs).
    QSize sizeHint() const override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void render();

    std::shared_ptr<ui::HostAppModel> model_;
    Clock clock_;
    ui::ObservationToken observation_;
    ui::ApprovalContent content_;
    bool rendered_ = false;

    QStackedWidget* pages_;
    QLabel* question_;
    QLabel* model_line_;
    QLabel* fingerprint_;
    QLabel* countdown_;
    QPushButton* deny_;
    QPushButton* allow_;
    QTimer* timer_;
};

} // namespace druvel::uiqt
