#include "app/uiqt/MenuBarPanel.h"

#include "app/ui/HostAppModel.h"
#include "app/uiqt/ContentWidgets.h"
#include "app/uiqt/SymbolIcon.h"

#include <QColor>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include <utility>

namespace druvel::uiqt {

namespace {

QString text(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

QLabel* plainLabel(std::string_view content, const QString& name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text(content));
    label->setObjectName(name);
    return label;
}

QString colorOf(std::string_view name) {
    if (name == "green") {
        return QStringLiteral("#34c759");
    }
    if (name == "orange") {
        return QStringLiteral("#ff9500");
    }
    if (name == "red") {
        return QStringLiteral("#ff3b30");
    }
    return QStringLiteral("#8e8e93");
}

// A label for a text that may hold a name: it never runs past the panel's edge.
QLabel* fittingLabel(FittingLabel::Mode mode, std::string_view content, const QString& name, QWidget* parent) {
    auto* label = new FittingLabel(mode, text(content), parent);
    label->setObjectName(name);
    return label;
}

QColor secondaryColor(const QWidget* widget) { return contentColor(ui::ContentColor::secondary, widget); }

// A label holding a symbol drawn in a colour.
QLabel* symbolLabel(std::string_view symbol, int side, const QColor& color, const QString& name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setPixmap(tintedSymbolPixmap(symbol, side, color, parent->devicePixelRatioF()));
    return label;
}

void setSecondary(QWidget* widget) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, secondaryColor(widget));
    widget->setPalette(palette);
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QString shortcutText(ui::MenuRowID id) {
    // Shown the platform's way: "Ctrl+," rather than "⌘,".
    const QKeySequence sequence = id == ui::MenuRowID::settings ? QKeySequence(Qt::CTRL | Qt::Key_Comma)
                                                                : QKeySequence(Qt::CTRL | Qt::Key_Q);
    return sequence.toString(QKeySequence::NativeText);
}

} // namespace

const char* rowName(ui::MenuRowID id) {
    switch (id) {
    case ui::MenuRowID::retryStart: return "retryStart";
    case ui::MenuRowID::pairNewDevice: return "pairNewDevice";
    case ui::MenuRowID::pairedDevices: return "pairedDevices";
    case ui::MenuRowID::permissions: return "permissions";
    case ui::MenuRowID::disconnect: return "disconnect";
    case ui::MenuRowID::settings: return "settings";
    case ui::MenuRowID::debugPanel: return "debugPanel";
    case ui::MenuRowID::quit: return "quit";
    }
    return "unknown";
}

MenuBarPanel::MenuBarPanel(std::shared_ptr<ui::MenuBarController> controller,
                           std::function<platform::Date()> now, QWidget* parent)
    : QWidget(parent), controller_(std::move(controller)), now_(std::move(now)) {
    setObjectName(QStringLiteral("menu"));
    setFixedWidth(320);
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);

    auto* settings = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma), this);
    connect(settings, &QShortcut::activated, this, [this] { controller_->activate(ui::MenuRowID::settings); });
    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    connect(quit, &QShortcut::activated, this, [this] { controller_->activate(ui::MenuRowID::quit); });

    timer_ = new QTimer(this);
    timer_->setInterval(1000);
    connect(timer_, &QTimer::timeout, this, [this] { tick(); });

    // The parts every content has: the header and the two groups, each under a divider.
    buildHeader();
    for (QVBoxLayout*& group : groups_) {
        layout_->addWidget(divider(this));
        auto* groupWidget = new QWidget(this);
        group = new QVBoxLayout(groupWidget);
        group->setContentsMargins(6, 6, 6, 6);
        group->setSpacing(2);
        layout_->addWidget(groupWidget);
    }

    observations_.push_back(controller_->model().snapshot().subscribe([this] { modelChanged(); }));
    observations_.push_back(controller_->model().startupError().subscribe([this] { modelChanged(); }));
    observations_.push_back(controller_->model().lostPairingsNotice().subscribe([this] { modelChanged(); }));
    observations_.push_back(controller_->model().settingsResetNotice().subscribe([this] { modelChanged(); }));
    observations_.push_back(controller_->model().mdnsDaemonMissing().subscribe([this] { modelChanged(); }));
    render();
}

QSize MenuBarPanel::sizeHint() const {
    const int width = minimumWidth();
    return {width, layout_->hasHeightForWidth() ? layout_->totalHeightForWidth(width)
                                                : layout_->totalSizeHint().height()};
}

MenuBarPanel::~MenuBarPanel() { observations_.clear(); }

// The elapsed time is one of the card's figures: a render sets it in place, with the other figures
// that changed since the last tick.
void MenuBarPanel::tick() { render(); }

namespace {

// The content with the card's live figures left out: the connected time, the metrics' values and
// the latency line's text (not whether it is there, which changes the card's height).
ui::MenuBarContent withoutFigures(ui::MenuBarContent content) {
    if (content.card) {
        content.card->elapsed.clear();
        for (ui::Metric& metric : content.card->metrics) {
            metric.value.clear();
        }
        if (content.card->latencyLine) {
            content.card->latencyLine->clear();
        }
    }
    return content;
}

} // namespace

void MenuBarPanel::modelChanged() {
    // A closed menu does nothing: it catches up when it opens.
    if (!isVisible()) {
        return;
    }
    // The open menu shows a change of its status, rows, banner or notices at once, and the card's
    // figures at the next tick: while a phone watches they move with every frame the host sends,
    // and each drawing of them is itself a change on the captured screen.
    const ui::MenuBarContent content = controller_->content(now_());
    if (shown_ && content.card && shown_->card && withoutFigures(content) == withoutFigures(*shown_)) {
        followTimer();
        return;
    }
    render();
}

void MenuBarPanel::followTimer() {
    if (card_ != nullptr && isVisible()) {
        if (!timer_->isActive()) {
            timer_->start();
        }
    } else {
        timer_->stop();
    }
}

void MenuBarPanel::showEvent(QShowEvent* event) {
    render();
    followTimer();
    QWidget::showEvent(event);
}

void MenuBarPanel::hideEvent(QHideEvent* event) {
    timer_->stop();
    QWidget::hideEvent(event);
}

void MenuBarPanel::render() {
    const ui::MenuBarContent content = controller_->content(now_());
    if (shown_ && *shown_ == content) {
        followTimer();
        return;
    }
    const bool cardCameOrWent = !shown_ || shown_->card.has_value() != content.card.has_value();
    const bool bannerCameOrWent = !shown_ || shown_->banner.has_value() != content.banner.has_value() ||
                                  shown_->notices != content.notices;
    const auto rowsOf = [](const ui::MenuBarContent& c) {
        std::vector<ui::MenuRowID> ids;
        for (const auto* group : {&c.firstGroup, &c.secondGroup}) {
            for (const ui::MenuRow& row : *group) {
                ids.push_back(row.id);
            }
        }
        return ids;
    };
    const bool rowsCameOrWent = !shown_ || rowsOf(*shown_) != rowsOf(content);
    // Wrapped texts whose number of lines may change with their text.
    const bool wrappedTextChanged = !shown_ || shown_->header.status.subtitle != content.header.status.subtitle ||
                                    (shown_->banner && content.banner && shown_->banner->text != content.banner->text);
    showHeader(content.header);
    showCard(content.card);
    showBanner(content.banner);
    showNotices(content.notices);
    showRows(0, content.firstGroup);
    showRows(1, content.secondGroup);
    shown_ = content;
    // As a window of its own (the tray's popup) the panel takes the height of what it shows now: a
    // connection card that went would otherwise leave its space spread over the rows.
    if (isWindow() && (cardCameOrWent || bannerCameOrWent || rowsCameOrWent || wrappedTextChanged)) {
        forgetMeasurements();
        adjustSize();
    }
    followTimer();
}

void MenuBarPanel::forgetMeasurements() {
    // Qt passes a changed text's new size up only through layouts that were activated, which
    // happens when a window or a part is shown: until the menu first opens (and in a part just
    // added), the layouts and their widget items would keep the heights measured for the texts
    // before, and a wrapped status or notice that came meanwhile would be cut.
    for (QWidget* widget : findChildren<QWidget*>()) {
        widget->updateGeometry();
    }
    for (QLayout* layout : findChildren<QLayout*>()) {
        layout->invalidate();
    }
}

void MenuBarPanel::discard(QWidget* part) {
    part->hide();
    part->setParent(nullptr);
    part->deleteLater();
}

void MenuBarPanel::buildHeader() {
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(12);
    row->setAlignment(Qt::AlignTop);
    headerSymbol_ = new QLabel(header);
    headerSymbol_->setObjectName(QStringLiteral("menu.header.symbol"));
    headerSymbol_->setFixedSize(38, 38);
    headerSymbol_->setAlignment(Qt::AlignCenter);
    row->addWidget(headerSymbol_, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    title_ = fittingLabel(FittingLabel::Mode::elide, {}, QStringLiteral("menu.header.title"), header);
    QFont bold = title_->font();
    bold.setBold(true);
    title_->setFont(bold);
    texts->addWidget(title_);
    subtitle_ = fittingLabel(FittingLabel::Mode::wrap, {}, QStringLiteral("menu.header.subtitle"), header);
    setSecondary(subtitle_);
    texts->addWidget(subtitle_);
    hostLine_ = fittingLabel(FittingLabel::Mode::elide, {}, QStringLiteral("menu.header.host"), header);
    setSecondary(hostLine_);
    texts->addWidget(hostLine_);
    row->addLayout(texts, 1);
    layout_->addWidget(header);
}

void MenuBarPanel::showHeader(const ui::StatusHeader& header) {
    const ui::StatusHeader* before = shown_ ? &shown_->header : nullptr;
    if (!before || before->status.symbol != header.status.symbol || before->colorName != header.colorName) {
        const QColor tone(colorOf(header.colorName));
        headerSymbol_->setPixmap(tintedSymbolPixmap(header.status.symbol, 20, tone, devicePixelRatioF()));
        headerSymbol_->setStyleSheet(
            QStringLiteral("QLabel { border-radius: 19px; background: rgba(%1, %2, %3, 0.15); }")
                .arg(tone.red())
                .arg(tone.green())
                .arg(tone.blue()));
        headerSymbol_->setProperty("tone", text(header.colorName));
    }
    if (!before || before->symbolPulses != header.symbolPulses) {
        headerSymbol_->setProperty("pulses", header.symbolPulses);
        if (header.symbolPulses) {
            // A request waits for the person at the host: the symbol fades in and out until it is
            // answered. The tray icon itself stays still.
            auto* effect = new QGraphicsOpacityEffect(headerSymbol_);
            headerSymbol_->setGraphicsEffect(effect);
            auto* pulse = new QPropertyAnimation(effect, "opacity", headerSymbol_);
            pulse->setObjectName(QStringLiteral("menu.header.pulse"));
            pulse->setDuration(1200);
            pulse->setKeyValueAt(0, 1.0);
            pulse->setKeyValueAt(0.5, 0.35);
            pulse->setKeyValueAt(1, 1.0);
            pulse->setLoopCount(-1);
            pulse->start();
        } else if (auto* pulse = headerSymbol_->findChild<QPropertyAnimation*>(QStringLiteral("menu.header.pulse"))) {
            delete pulse;
            headerSymbol_->setGraphicsEffect(nullptr);
        }
    }
    title_->setText(text(header.status.title));
    subtitle_->setText(text(header.status.subtitle.value_or(std::string())));
    subtitle_->setVisible(header.status.subtitle.has_value());
    hostLine_->setText(text(header.hostLine));
}

void MenuBarPanel::buildCard(const ui::ConnectionCard& card) {
    card_ = new QWidget(this);
    auto* holderLayout = new QVBoxLayout(card_);
    holderLayout->setContentsMargins(14, 0, 14, 12);
    auto* frame = new QFrame(card_);
    frame->setObjectName(QStringLiteral("menu.card"));
    frame->setStyleSheet(QStringLiteral("QFrame#menu\\.card { background: rgba(0, 0, 0, 13); border-radius: 10px; }"));
    holderLayout->addWidget(frame);
    auto* cardLayout = new QVBoxLayout(frame);
    cardLayout->setContentsMargins(12, 12, 12, 12);
    cardLayout->setSpacing(10);
    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    top->addWidget(symbolLabel(card.symbol, 18, secondaryColor(frame), QStringLiteral("menu.card.symbol"), frame));
    auto* names = new QVBoxLayout;
    names->setSpacing(1);
    names->addWidget(fittingLabel(FittingLabel::Mode::elide, {}, QStringLiteral("menu.card.name"), frame));
    auto* detail = fittingLabel(FittingLabel::Mode::elide, {}, QStringLiteral("menu.card.detail"), frame);
    setSecondary(detail);
    names->addWidget(detail);
    top->addLayout(names, 1);
    auto* elapsed = plainLabel({}, QStringLiteral("menu.card.elapsed"), frame);
    setSecondary(elapsed);
    top->addWidget(elapsed);
    cardLayout->addLayout(top);
    auto* metrics = new QHBoxLayout;
    metrics->setSpacing(0);
    for (std::size_t i = 0; i < card.metrics.size(); ++i) {
        if (i > 0) {
            auto* line = new QFrame(frame);
            line->setFrameShape(QFrame::VLine);
            line->setFixedHeight(26);
            metrics->addWidget(line);
        }
        auto* metric = new QWidget(frame);
        metric->setObjectName(QStringLiteral("menu.card.metric.%1").arg(i));
        auto* metricLayout = new QVBoxLayout(metric);
        metricLayout->setSpacing(2);
        metricLayout->setContentsMargins(0, 0, 0, 0);
        auto* value = plainLabel({}, QStringLiteral("value"), metric);
        value->setAlignment(Qt::AlignCenter);
        auto* label = plainLabel({}, QStringLiteral("label"), metric);
        label->setAlignment(Qt::AlignCenter);
        setSecondary(label);
        metricLayout->addWidget(value);
        metricLayout->addWidget(label);
        metrics->addWidget(metric, 1);
    }
    cardLayout->addLayout(metrics);
    auto* latency = plainLabel({}, QStringLiteral("menu.card.latency"), frame);
    setSecondary(latency);
    cardLayout->addWidget(latency);
    layout_->insertWidget(1, card_);
}

void MenuBarPanel::showCard(const std::optional<ui::ConnectionCard>& card) {
    if (!card) {
        if (card_ != nullptr) {
            discard(std::exchange(card_, nullptr));
        }
        return;
    }
    const bool built = card_ == nullptr;
    if (built) {
        buildCard(*card);
    } else if (shown_ && shown_->card && shown_->card->symbol != card->symbol) {
        auto* symbol = card_->findChild<QLabel*>(QStringLiteral("menu.card.symbol"));
        symbol->setPixmap(tintedSymbolPixmap(card->symbol, 18, secondaryColor(symbol), devicePixelRatioF()));
    }
    card_->findChild<QLabel*>(QStringLiteral("menu.card.name"))->setText(text(card->clientName));
    card_->findChild<QLabel*>(QStringLiteral("menu.card.detail"))->setText(text(card->secondLine));
    card_->findChild<QLabel*>(QStringLiteral("menu.card.elapsed"))->setText(text(card->elapsed));
    for (std::size_t i = 0; i < card->metrics.size(); ++i) {
        auto* metric = card_->findChild<QWidget*>(QStringLiteral("menu.card.metric.%1").arg(i));
        metric->findChild<QLabel*>(QStringLiteral("value"))->setText(text(card->metrics[i].value));
        metric->findChild<QLabel*>(QStringLiteral("label"))->setText(text(card->metrics[i].label));
    }
    auto* latency = card_->findChild<QLabel*>(QStringLiteral("menu.card.latency"));
    latency->setText(text(card->latencyLine.value_or(std::string())));
    latency->setVisible(card->latencyLine.has_value());
    if (built && isVisible()) {
        card_->show();
    }
}

void MenuBarPanel::showBanner(const std::optional<ui::ApprovalBanner>& banner) {
    if (!banner) {
        if (banner_ != nullptr) {
            discard(std::exchange(banner_, nullptr));
        }
        return;
    }
    const ui::ApprovalBanner* before = shown_ && shown_->banner && banner_ != nullptr ? &*shown_->banner : nullptr;
    if (banner_ == nullptr) {
        banner_ = new QWidget(this);
        auto* holderLayout = new QVBoxLayout(banner_);
        holderLayout->setContentsMargins(14, 0, 14, 12);
        auto* button = new QPushButton(banner_);
        button->setObjectName(QStringLiteral("menu.banner"));
        button->setFlat(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet(QStringLiteral(
            "QPushButton#menu\\.banner { background: rgba(255, 149, 0, 31); border-radius: 8px; border: none; }"));
        auto* bannerLayout = new QHBoxLayout(button);
        bannerLayout->setContentsMargins(10, 10, 10, 10);
        auto* icon = new QLabel(button);
        icon->setObjectName(QStringLiteral("menu.banner.symbol"));
        bannerLayout->addWidget(icon);
        bannerLayout->addWidget(fittingLabel(FittingLabel::Mode::wrap, {}, QStringLiteral("menu.banner.text"), button), 1);
        auto* look = plainLabel({}, QStringLiteral("menu.banner.action"), button);
        QFont bold = look->font();
        bold.setBold(true);
        look->setFont(bold);
        bannerLayout->addWidget(look);
        for (auto* label : button->findChildren<QLabel*>()) {
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
        connect(button, &QPushButton::clicked, this, [this] { controller_->activateBanner(); });
        holderLayout->addWidget(button);
        layout_->insertWidget(card_ != nullptr ? 2 : 1, banner_);
        if (isVisible()) {
            banner_->show();
        }
    }
    auto* button = banner_->findChild<QPushButton*>(QStringLiteral("menu.banner"));
    if (!before || before->symbol != banner->symbol) {
        button->findChild<QLabel*>(QStringLiteral("menu.banner.symbol"))
            ->setPixmap(tintedSymbolPixmap(banner->symbol, 18, QColor(colorOf("orange")), devicePixelRatioF()));
    }
    button->findChild<QLabel*>(QStringLiteral("menu.banner.text"))->setText(text(banner->text));
    button->findChild<QLabel*>(QStringLiteral("menu.banner.action"))->setText(text(banner->actionText));
    button->setMinimumHeight(button->layout()->sizeHint().height());
}

void MenuBarPanel::showNotices(const std::vector<ui::NoticeBanner>& notices) {
    if (notice_ != nullptr && !(shown_ && shown_->notices == notices)) {
        discard(std::exchange(notice_, nullptr));
    }
    if (notices.empty() || notice_ != nullptr) {
        return;
    }
    // One holder for every notice shown, each in the frame the paired devices' window draws too.
    notice_ = new QWidget(this);
    auto* holderLayout = new QVBoxLayout(notice_);
    holderLayout->setContentsMargins(14, 0, 14, 12);
    holderLayout->setSpacing(8);
    for (const ui::NoticeBanner& notice : notices) {
        const QString name = notice.kind == ui::NoticeKind::lostPairings ? QStringLiteral("menu.notice")
                                                                         : QStringLiteral("menu.settingsNotice");
        holderLayout->addWidget(noticeFrame(notice, name, {.symbolSize = 18, .flatDismiss = true},
                                            [this, kind = notice.kind] { controller_->dismissNotice(kind); },
                                            notice_));
    }
    layout_->insertWidget(1 + (card_ != nullptr ? 1 : 0) + (banner_ != nullptr ? 1 : 0), notice_);
    if (isVisible()) {
        notice_->show();
    }
}

MenuBarPanel::RowWidgets MenuBarPanel::makeRow(const ui::MenuRow& row, QWidget* parent) {
    const QString name = QStringLiteral("menu.row.") + QString::fromLatin1(rowName(row.id));
    RowWidgets widgets;
    auto* button = new QPushButton(parent);
    widgets.button = button;
    button->setObjectName(name);
    button->setFlat(true);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; border-radius: 6px; text-align: left; }"
                                         " QPushButton:hover:enabled { background: palette(highlight); }"));
    auto* rowLayout = new QHBoxLayout(button);
    rowLayout->setContentsMargins(8, 5, 8, 5);
    rowLayout->setSpacing(10);
    widgets.symbol = new QLabel(button);
    widgets.symbol->setObjectName(name + QStringLiteral(".symbol"));
    widgets.symbol->setFixedWidth(18);
    rowLayout->addWidget(widgets.symbol);
    widgets.title = plainLabel({}, name + QStringLiteral(".title"), button);
    rowLayout->addWidget(widgets.title);
    rowLayout->addStretch(1);
    widgets.badge = plainLabel({}, name + QStringLiteral(".badge"), button);
    widgets.badge->setStyleSheet(QStringLiteral("QLabel { color: #ff9500; background: rgba(255, 149, 0, 38);"
                                                " border-radius: 7px; padding: 2px 6px; font-weight: 600; }"));
    rowLayout->addWidget(widgets.badge);
    widgets.detail = plainLabel({}, name + QStringLiteral(".detail"), button);
    setSecondary(widgets.detail);
    rowLayout->addWidget(widgets.detail);
    widgets.shortcut = new QLabel(shortcutText(row.id), button);
    widgets.shortcut->setTextFormat(Qt::PlainText);
    widgets.shortcut->setObjectName(name + QStringLiteral(".shortcut"));
    setSecondary(widgets.shortcut);
    rowLayout->addWidget(widgets.shortcut);
    for (auto* label : button->findChildren<QLabel*>()) {
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    connect(button, &QPushButton::clicked, this, [this, id = row.id] { controller_->activate(id); });
    return widgets;
}

void MenuBarPanel::showRow(RowWidgets& widgets, const ui::MenuRow& row) {
    if (widgets.shown == row) {
        return;
    }
    if (!widgets.shown || widgets.shown->symbol != row.symbol) {
        widgets.symbol->setPixmap(
            tintedSymbolPixmap(row.symbol, 16, secondaryColor(widgets.button), devicePixelRatioF()));
    }
    widgets.button->setEnabled(row.enabled);
    widgets.button->setAccessibleName(text(row.title));
    widgets.title->setText(text(row.title));
    widgets.badge->setText(text(row.badge.value_or(std::string())));
    widgets.badge->setVisible(row.badge.has_value());
    widgets.detail->setText(text(row.detail.value_or(std::string())));
    widgets.detail->setVisible(row.detail.has_value());
    widgets.shortcut->setVisible(row.shortcut.has_value());
    widgets.button->setMinimumHeight(widgets.button->layout()->sizeHint().height());
    widgets.shown = row;
}

void MenuBarPanel::showRows(std::size_t group, const std::vector<ui::MenuRow>& rows) {
    QVBoxLayout* groupLayout = groups_[group];
    QWidget* groupWidget = groupLayout->parentWidget();
    bool moved = false;
    // Rows of this group that are no longer in it go.
    for (auto it = rows_.begin(); it != rows_.end();) {
        const bool inGroup = it->second.button->parentWidget() == groupWidget;
        const bool kept = std::any_of(rows.begin(), rows.end(), [&](const ui::MenuRow& row) { return row.id == it->first; });
        if (inGroup && !kept) {
            discard(it->second.button);
            it = rows_.erase(it);
            moved = true;
        } else {
            ++it;
        }
    }
    int index = 0;
    for (const ui::MenuRow& row : rows) {
        auto found = rows_.find(row.id);
        if (found == rows_.end()) {
            found = rows_.emplace(row.id, makeRow(row, groupWidget)).first;
            groupLayout->insertWidget(index, found->second.button);
            if (isVisible()) {
                found->second.button->show();
            }
            moved = true;
        } else if (groupLayout->indexOf(found->second.button) != index) {
            groupLayout->removeWidget(found->second.button);
            groupLayout->insertWidget(index, found->second.button);
        }
        showRow(found->second, row);
        ++index;
    }
    if (moved) {
        // The group's size as the panel's layout knows it is kept until told: the panel may be
        // sized to its content right after.
        groupWidget->updateGeometry();
    }
}

} // namespace druvel::uiqt
