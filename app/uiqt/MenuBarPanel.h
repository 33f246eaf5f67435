#pragma once

#include "app/ui/MenuBarContent.h"
#include "app/ui/Observable.h"

#include <QWidget>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace druvel::uiqt {

// The tray's menu window: the status header, the connection card (its connected time refreshed
// every second), the approval banner, the notices and the two groups of rows, 320 wide. While shown
// it follows the model's snapshot, start-up error and notices in place: texts, symbols and enabled
// states are set on the widgets already shown, and only a part that comes or goes (the card, the
// banner, a row) is added or removed. The open menu thus stays open, and a row being clicked stays
// the same widget, while a phone connects, a connection ends or the figures move. The card's live
// figures (connected time, latency, frame rate, bit rate, the latency line) are applied once a
// second, with the newest values; every other change at once. Hidden, the panel does no work for
// a change and has no timer running: it brings itself up to date as it shows (or at render).
// Ctrl+, opens the settings and Ctrl+Q quits.
//
// Object names: "menu.header.title", "menu.header.subtitle", "menu.header.host",
// "menu.card" with "menu.card.name", "menu.card.detail", "menu.card.elapsed",
// "menu.card.metric.<0..2>" and "menu.card.latency"; "menu.banner"; the notices "menu.notice"
// (lost pairings) and "menu.settingsNotice" (settings reset), each with ".text" and ".dismiss";
// rows "menu.row.<id>" with "menu.row.<id>.detail", ".badge" and ".shortcut" (ids: retryStart,
// pairNewDevice, pairedDevices, permissions, disconnect, settings, debugPanel, quit).
class MenuBarPanel final : public QWidget {
public:
    explicit MenuBarPanel(std::shared_ptr<ui::MenuBarController> controller,
                          std::function<platform::Date()> now = &platform::Date::now,
                          QWidget* parent = nullptr);
    ~MenuBarPanel() override;

    // At the panel's one width, with the height its content takes there: word-wrapped texts are
    // measured at that width, not at the narrower one they would ask for on their own.
    QSize sizeHint() const override;

    // Shows the current content.
    void render();
    // The one-second schedule while shown with a card: the connected time moves on, and the
    // figures that changed since are applied.
    void tick();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // A change of the model: applied while shown, figures of the card left to the next tick.
    void modelChanged();
    // Runs the one-second timer exactly while the panel is shown with a card.
    void followTimer();
    // The widgets of one row, kept while the row is shown.
    struct RowWidgets {
        QPushButton* button = nullptr;
        QLabel* symbol = nullptr;
        QLabel* title = nullptr;
        QLabel* badge = nullptr;
        QLabel* detail = nullptr;
        QLabel* shortcut = nullptr;
        std::optional<ui::MenuRow> shown;
    };

    void buildHeader();
    void showHeader(const ui::StatusHeader& header);
    void showCard(const std::optional<ui::ConnectionCard>& card);
    void buildCard(const ui::ConnectionCard& card);
    void showBanner(const std::optional<ui::ApprovalBanner>& banner);
    void showNotices(const std::vector<ui::NoticeBanner>& notices);
    void showRows(std::size_t group, const std::vector<ui::MenuRow>& rows);
    RowWidgets makeRow(const ui::MenuRow& row, QWidget* parent);
    void showRow(RowWidgets& widgets, const ui::MenuRow& row);
    // Drops what every layout of the panel measured, so that the next size is taken from the texts
    // shown now.
    void forgetMeasurements();
    // Takes a part that goes out of the panel at once; deleted after the current event, which may
    // be one of its own.
    void discard(QWidget* part);

    std::shared_ptr<ui::MenuBarController> controller_;
    std::function<platform::Date()> now_;
    std::vector<ui::ObservationToken> observations_;
    QVBoxLayout* layout_ = nullptr;
    std::optional<ui::MenuBarContent> shown_;
    QTimer* timer_ = nullptr;

    QLabel* headerSymbol_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QLabel* hostLine_ = nullptr;
    QWidget* card_ = nullptr;
    QWidget* banner_ = nullptr;
    QWidget* notice_ = nullptr;
    std::array<QVBoxLayout*, 2> groups_{};
    std::map<ui::MenuRowID, RowWidgets> rows_;
};

// The row's object-name suffix.
const char* rowName(ui::MenuRowID id);

} // namespace druvel::uiqt
