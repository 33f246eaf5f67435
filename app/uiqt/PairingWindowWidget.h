#pragma once

#include "app/ui/Observable.h"
#include "app/ui/PairingContent.h"
#include "platform/Date.h"

#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTimer;

namespace druvel::ui {
class HostAppModel;
}

namespace druvel::uiqt {

// The pairing window's content: renders PairingContent for every new snapshot, and while a
// countdown is on screen redraws it on its own schedule from the clock.
class PairingWindowWidget final : public QWidget {
public:
    using Clock = std::function<platform::Date()>;

    PairingWindowWidget(std::shared_ptr<ui::HostAppModel> model, Clock clock, QWidget* parent = nullptr);

    // Recomputes the content from the model's snapshot at the clock's time and redraws what changed.
    void refresh();
    const ui::PairingContent& content() const { return content_; }

    // The height the content needs at its fixed width (a wrapping label's own hint is for a
    // narrower column, and would open the window taller than it needs).
    QSize sizeHint() const override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void render();

    std::shared_ptr<ui::HostAppModel> model_;
    Clock clock_;
    ui::ObservationToken observation_;
    ui::PairingContent content_;
    bool rendered_ = false;

    QLabel* instruction_;
    QStackedWidget* panel_;
    QLabel* lockoutText_;
    QLabel* code_;
    QProgressBar* bar_;
    QLabel* barText_;
    QLabel* attemptSymbol_;
    QProgressBar* progress_;
    QLabel* attemptLine_;
    QLabel* statusSymbol_;
    QLabel* status_;
    QPushButton* regenerate_;
    QPushButton* close_;
    QTimer* timer_;
};

} // namespace druvel::uiqt
