#include "app/uiqt/DebugPanelWidget.h"

#include "app/ui/HostAppModel.h"
#include "app/uiqt/ContentWidgets.h"

#include <QAction>
#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QKeySequence>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <utility>
#include <vector>

namespace druvel::uiqt {

using ui::ContentColor;
using ui::DebugContent;

std::string DebugPanelWidget::standardTimeOfDay(platform::Date date) {
    const double unix = date.unixSeconds();
    if (!std::isfinite(unix)) {
        return "—";
    }
    const auto time = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::floor(unix * 1000))).time();
    return QLocale().toString(time, QLocale::ShortFormat).toStdString();
}

DebugPanelWidget::DebugPanelWidget(std::shared_ptr<ui::HostAppModel> model, AnnouncerLookup announcer,
                                   ui::DebugContent::TimeOfDayFormatter timeOfDay, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), announcer_(std::move(announcer)),
      timeOfDay_(timeOfDay ? std::move(timeOfDay) : &DebugPanelWidget::standardTimeOfDay) {
    setObjectName(QStringLiteral("debug"));
    setMinimumSize(DebugContent::minimumWidth, DebugContent::minimumHeight);
    resize(DebugContent::idealWidth, DebugContent::idealHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* split = new QSplitter(Qt::Horizontal, this);
    layout->addWidget(split);

    sectionsArea_ = new QScrollArea(split);
    sectionsArea_->setObjectName(QStringLiteral("debug.sections"));
    sectionsArea_->setWidgetResizable(true);
    sectionsArea_->setMinimumWidth(340);
    sectionsArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    auto* right = new QWidget(split);
    right->setMinimumWidth(320);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->setSpacing(0);
    auto* eventsTitle = plainLabel(right, "debug.eventsTitle", TextStyle::headline);
    eventsTitle->setMargin(12);
    setLabelText(eventsTitle, "事件");
    rightLayout->addWidget(eventsTitle);
    auto* divider = new QFrame(right);
    divider->setFrameShape(QFrame::HLine);
    rightLayout->addWidget(divider);
    events_ = new QListWidget(right);
    events_->setObjectName(QStringLiteral("debug.events"));
    events_->setWordWrap(true);
    events_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    rightLayout->addWidget(events_);
    // Event lines can be copied: the selected rows, newest first, one per line.
    auto* copy = new QAction(events_);
    copy->setShortcut(QKeySequence::Copy);
    copy->setShortcutContext(Qt::WidgetShortcut);
    events_->addAction(copy);
    connect(copy, &QAction::triggered, this, [this] {
        QStringList lines;
        for (int row = 0; row < events_->count(); ++row) {
            if (events_->item(row)->isSelected()) {
                lines << events_->item(row)->text();
            }
        }
        if (!lines.isEmpty()) {
            QGuiApplication::clipboard()->setText(lines.join(QLatin1Char('\n')));
        }
    });
    split->setSizes({380, 420});

    cooldown_ = new QTimer(this);
    cooldown_->setSingleShot(true);
    cooldown_->setInterval(refreshInterval);
    connect(cooldown_, &QTimer::timeout, this, [this] {
        // A panel hidden meanwhile keeps what came for its next showing.
        if (pending_ && isVisible()) {
            pending_ = false;
            refresh();
            cooldown_->start();
        }
    });
    observation_ = model_->snapshot().subscribe([this] { snapshotChanged(); });
    refresh();
}

void DebugPanelWidget::snapshotChanged() {
    // Hidden, the panel does nothing: it catches up when it shows.
    if (!isVisible()) {
        pending_ = true;
        return;
    }
    // Shown, a change is drawn at once after a quiet second, else at the end of that second with
    // the newest snapshot: while a phone watches the figures move with every frame the host sends,
    // and each drawing of them is itself a change on the captured screen.
    if (cooldown_->isActive()) {
        pending_ = true;
        return;
    }
    pending_ = false;
    refresh();
    cooldown_->start();
}

void DebugPanelWidget::showEvent(QShowEvent* event) {
    if (std::exchange(pending_, false)) {
        refresh();
        cooldown_->start();
    }
    QWidget::showEvent(event);
}

void DebugPanelWidget::refresh() {
    // The permissions as the menu and the permissions window have them (the provider's own reading
    // while the host could not start), so that the panel tells the same story.
    hostcore::HostSessionSnapshot snapshot = model_->snapshot().get();
    snapshot.permissions = model_->permissions();
    auto next = DebugContent::make(snapshot, announcer_ ? announcer_() : nullptr, timeOfDay_);
    const auto scrollTo = scroller_.update(snapshot.events);
    if (!rendered_ || !(next == content_)) {
        DebugContent previous = std::exchange(content_, std::move(next));
        render(previous);
    }
    if (scrollTo) {
        for (int row = 0; row < events_->count(); ++row) {
            if (events_->item(row)->data(Qt::UserRole).toLongLong() == *scrollTo) {
                events_->scrollToItem(events_->item(row), QAbstractItemView::PositionAtTop);
                break;
            }
        }
    }
}

namespace {

// Whether two contents show the same rows under the same titles, whatever their values.
bool sameLayout(const DebugContent& a, const DebugContent& b) {
    if (a.sections.size() != b.sections.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.sections.size(); ++i) {
        const auto& x = a.sections[i];
        const auto& y = b.sections[i];
        if (x.title != y.title || x.placeholder != y.placeholder || x.rows.size() != y.rows.size()) {
            return false;
        }
        for (std::size_t r = 0; r < x.rows.size(); ++r) {
            if (x.rows[r].label != y.rows[r].label) {
                return false;
            }
        }
    }
    return true;
}

} // namespace

void DebugPanelWidget::render(const DebugContent& previous) {
    const bool first = !rendered_;
    rendered_ = true;
    // The figures change several times a second while a phone watches: they are set in place, and
    // the sections are built anew only when their rows change. A rebuild replaces every element an
    // assistive technology may be reading, and a busy window that rebuilt on every figure would keep
    // its elements out of reach.
    if (first || !sameLayout(previous, content_)) {
        renderSections();
    } else {
        for (std::size_t i = 0; i < content_.sections.size(); ++i) {
            const auto& rows = content_.sections[i].rows;
            for (std::size_t r = 0; r < rows.size(); ++r) {
                QLabel* value = values_[i][r];
                setLabelText(value, rows[r].value);
                if (value->accessibleDescription() != qtText(rows[r].value)) {
                    value->setAccessibleDescription(qtText(rows[r].value));
                }
            }
        }
    }
    if (first || previous.events != content_.events) {
        renderEvents();
    }
}

void DebugPanelWidget::renderSections() {
    values_.clear();
    auto* pane = new QWidget;
    auto* stack = new QVBoxLayout(pane);
    stack->setContentsMargins(16, 16, 16, 16);
    stack->setSpacing(16);
    int sectionIndex = 0;
    for (const auto& section : content_.sections) {
        const std::string name = "debug.section." + std::to_string(sectionIndex++);
        auto& values = values_.emplace_back();
        auto* box = new QVBoxLayout;
        box->setSpacing(6);
        auto* title = plainLabel(pane, (name + ".title").c_str(), TextStyle::headline);
        setLabelText(title, section.title);
        box->addWidget(title);
        auto* grid = new QGridLayout;
        grid->setHorizontalSpacing(12);
        grid->setVerticalSpacing(4);
        if (section.placeholder) {
            auto* placeholder = plainLabel(pane, (name + ".placeholder").c_str(), TextStyle::body, ContentColor::secondary);
            setLabelText(placeholder, *section.placeholder);
            grid->addWidget(placeholder, 0, 0, 1, 2);
        }
        int row = 0;
        for (const auto& r : section.rows) {
            auto* label = plainLabel(pane, (name + ".label." + std::to_string(row)).c_str(), TextStyle::callout,
                                     ContentColor::secondary);
            label->setWordWrap(false);
            label->setAlignment(Qt::AlignRight | Qt::AlignTop);
            setLabelText(label, r.label);
            auto* value = plainLabel(pane, (name + ".value." + std::to_string(row)).c_str(), TextStyle::callout);
            value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
            // Named after its row; the value itself would otherwise be hidden from assistive
            // technologies, which read a label's accessible name in place of its text.
            value->setAccessibleName(qtText(r.label));
            value->setAccessibleDescription(qtText(r.value));
            setLabelText(value, r.value);
            values.push_back(value);
            grid->addWidget(label, row, 0);
            grid->addWidget(value, row, 1);
            ++row;
        }
        grid->setColumnStretch(1, 1);
        box->addLayout(grid);
        stack->addLayout(box);
    }
    stack->addStretch();
    const int scroll = sectionsArea_->verticalScrollBar() ? sectionsArea_->verticalScrollBar()->value() : 0;
    delete sectionsArea_->takeWidget();
    sectionsArea_->setWidget(pane);
    sectionsArea_->verticalScrollBar()->setValue(scroll);
}

void DebugPanelWidget::renderEvents() {
    // The event list keeps its scroll position; rows are rebuilt newest first.
    const int eventScroll = events_->verticalScrollBar()->value();
    events_->clear();
    for (const auto& event : content_.events) {
        auto* item = new QListWidgetItem(qtText(event.time + "  " + event.text), events_);
        item->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(event.id));
    }
    events_->verticalScrollBar()->setValue(eventScroll);
}

} // namespace druvel::uiqt
