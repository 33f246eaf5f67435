#pragma once

#include "app/ui/DebugContent.h"
#include "app/ui/Observable.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QListWidget;
class QScrollArea;

namespace druvel::ui {
class HostAppModel;
}

namespace druvel::uiqt {

// The debug window's content: the sections on the left, the event list on the right, redrawn from
// DebugContent whenever the snapshot changes: values are set in place, the sections built anew only
// when their rows change and the list only when its events do. Values are selectable; the list scrolls to a new
// event, but starts at its top when first drawn.
class DebugPanelWidget final : public QWidget {
public:
    // The address announcer is looked up at every draw; it may return null.
    using AnnouncerLookup = std::function<hostcore::HostAddressAnnouncing*()>;

    DebugPanelWidget(std::shared_ptr<ui::HostAppModel> model, AnnouncerLookup announcer,
                     ui::DebugContent::TimeOfDayFormatter timeOfDay = {}, QWidget* parent = nullptr);

    void refresh();
    const ui::DebugContent& content() const { return content_; }

    // The platform's short time of day in the application's locale, without the date.
    static std::string standardTimeOfDay(platform::Date date);

private:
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
    QScrollArea* sectionsArea_;
    QListWidget* events_;
    // The value of each row of each section, as last built.
    std::vector<std::vector<QLabel*>> values_;
};

} // namespace druvel::uiqt
