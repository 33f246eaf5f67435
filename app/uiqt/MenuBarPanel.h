#pragma once

#include "app/ui/MenuBarContent.h"
#include "app/ui/Observable.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTimer;
class QVBoxLayout;

namespace druvel::uiqt {

// The tray's menu window: the status header, the connection card (its connected time refreshed
// every second), the approval banner and the two groups of rows, 320 wide. Redraws on every change
// of the model's snapshot or start-up error. Ctrl+, opens the settings and Ctrl+Q quits.
//
// Object names: "menu.header.title", "menu.header.subtitle", "menu.header.host",
// "menu.card" with "menu.card.name", "menu.card.detail", "menu.card.elapsed",
// "menu.card.metric.<0..2>" and "menu.card.latency"; "menu.banner"; rows "menu.row.<id>" with
// "menu.row.<id>.detail", ".badge" and ".shortcut" (ids: pairNewDevice, pairedDevices,
// permissions, disconnect, settings, debugPanel, quit).
class MenuBarPanel final : public QWidget {
public:
    explicit MenuBarPanel(std::shared_ptr<ui::MenuBarController> controller,
                          std::function<platform::Date()> now = &platform::Date::now,
                          QWidget* parent = nullptr);
    ~MenuBarPanel() override;

    // Draws the current content. When only the card's figures changed (elapsed time, metrics,
    // latency line), as they do every second while streaming, those texts are set in place: the rows
    // are rebuilt only when they change, so a click is never lost to a rebuild between its press and
    // its release.
    void render();
    // The one-second schedule: the connected time moves on.
    void tick();

private:
    void refreshCardFigures(const ui::ConnectionCard& card);

    std::shared_ptr<ui::MenuBarController> controller_;
    std::function<platform::Date()> now_;
    std::vector<ui::ObservationToken> observations_;
    QVBoxLayout* layout_ = nullptr;
    QWidget* content_ = nullptr;
    std::optional<ui::MenuBarContent> shown_;
    QTimer* timer_ = nullptr;
};

// The row's object-name suffix.
const char* rowName(ui::MenuRowID id);

} // namespace druvel::uiqt
