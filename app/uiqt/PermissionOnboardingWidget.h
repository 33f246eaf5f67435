#pragma once

#include "app/ui/Observable.h"
#include "app/ui/PermissionContent.h"
#include "app/ui/PermissionOnboardingModel.h"

#include <QWidget>

#include <array>
#include <functional>
#include <memory>

class QLabel;
class QPushButton;

namespace druvel::uiqt {

class CardFrame;

// The permissions window's content. It follows the provider while it is shown (registered when
// shown, unregistered when hidden) and redraws from PermissionContent when the state changes.
// `hostNotStarted`: opened while the host could not start (its footer then says so).
class PermissionOnboardingWidget final : public QWidget {
public:
    PermissionOnboardingWidget(std::shared_ptr<hostcore::PermissionProviding> provider,
                               std::shared_ptr<platform::SerialQueue> mainQueue, std::function<void()> onDone,
                               std::function<void()> onRelaunch, bool hostNotStarted = false,
                               QWidget* parent = nullptr);

    ui::PermissionOnboardingModel& model() { return *model_; }
    const ui::PermissionContent& content() const { return content_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct CardWidgets {
        CardFrame* card = nullptr;
        QLabel* badge = nullptr;
        QLabel* badgeSymbol = nullptr;
        QWidget* steps = nullptr;
    };

    void render();

    std::shared_ptr<ui::PermissionOnboardingModel> model_;
    std::function<void()> onDone_;
    std::function<void()> onRelaunch_;
    bool hostNotStarted_ = false;
    ui::ObservationToken observation_;
    ui::PermissionContent content_;
    std::array<CardWidgets, 2> cards_;
    QLabel* footerSymbol_;
    QLabel* footer_;
    QPushButton* relaunch_;
    QPushButton* done_;
};

} // namespace druvel::uiqt
