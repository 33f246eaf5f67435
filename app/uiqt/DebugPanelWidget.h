#pragma once

#include "app/ui/DebugContent.h"
#include "app/ui/Observable.h"

#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QListWidget;
class QScrollArea;
class QTimer;

namespace druvel::ui {
class HostAppModel;
}

namespace druvel::uiqt {

// The debug window's content: the sections on the left, the event list on the right, redrawn from
// DebugContent when the snapshot changes: values are set in place, the sections built anew only
// when their rows change and the list only when its events do. Values are selectable; the list scrolls to a new
// event, but starts at its top when first drawn. Shown, it draws at most once per refreshInterval:
// a change after a quiet interval at once, later ones together with the newest snapshot when the
// interval ends. Hidden, it does no work for a change and draws the newest snapshot as it shows.
class DebugPanelWidget final : public QWidget {
public:
    // The address announcer is looked up at every draw; it may return null.
    using AnnouncerLookup = std::function<hostcore::HostAddressAnnouncing*()>;

    DebugPanelWidget(std::shared_ptr<ui::HostAppModel> model, AnnouncerLookup announcer,
                     ui::DebugContent::TimeOfDayFormatter timeOfDay = {}, QWidget* parent = nullptr);

    // The least time between two drawings of a shown panel.
    static constexpr std::chrono::milliseconds refreshInterval{1000};

    // Draws the newest snapshot now.
    void refresh();
    // What is drawn.
    const ui::DebugContent& content() const { return content_; }

    // The platform's short time of day in the application's locale, without the date.
    static std::string standardTimeOfDay(platform::Date date);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void snapshotChanged();
    // Draws content_, which replaced `previous`.
    void render(const ui::DebugContent& previous);
    void renderSections();
    void renderEvents();

    std::shared_ptr<ui::HostAppModel> model_;
    AnnouncerLookup announcer_;
    ui::DebugContent::TimeOfDayFormatter timeOfDay_;
    ui::ObservationToken observation_;
    ui::DebugContent content_;
    ui::DebugEventListScroller scroller_;
    bool rendered_ = false;
    // A snapshot came that is not drawn yet.
    bool pending_ = false;
    QTimer* cooldown_ = nullptr;
    QScrollArea* sectionsArea_;
    QListWidget* events_;
    // The value of each row of each section, as last built.
    std::vector<std::vector<QLabel*>> values_;
};

} // namespace druvel::uiqt
