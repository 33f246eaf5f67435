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

    observations_.push_back(controller_->model().snapshot().subscribe([this] { render(); }));
    observations_.push_back(controller_->model().startupError().subscribe([this] { render(); }));
    render();
}

MenuBarPanel::~MenuBarPanel() { observations_.clear(); }

// The elapsed time is one of the card's figures: a render sets it in place.
void MenuBarPanel::tick() { render(); }

namespace {

// Whether two contents differ at most in the card's figures, which can be set in place.
bool sameLayout(const ui::MenuBarContent& a, const ui::MenuBarContent& b) {
    if (!(a.header == b.header && a.banner == b.banner && a.firstGroup == b.firstGroup &&
          a.secondGroup == b.secondGroup && a.card.has_value() == b.card.has_value())) {
        return false;
    }
    if (!a.card) {
        return true;
    }
    const ui::ConnectionCard& x = *a.card;
    const ui::ConnectionCard& y = *b.card;
    bool sameLabels = true;
    for (std::size_t i = 0; i < x.metrics.size(); ++i) {
        sameLabels = sameLabels && x.metrics[i].label == y.metrics[i].label;
    }
    return sameLabels && x.symbol == y.symbol && x.clientName == y.clientName && x.secondLine == y.secondLine &&
           x.latencyLine.has_value() == y.latencyLine.has_value();
}

} // namespace

void MenuBarPanel::refreshCardFigures(const ui::ConnectionCard& card) {
    if (auto* elapsed = findChild<QLabel*>(QStringLiteral("menu.card.elapsed"))) {
        elapsed->setText(text(card.elapsed));
    }
    for (std::size_t i = 0; i < card.metrics.size(); ++i) {
        if (auto* metric = findChild<QWidget*>(QStringLiteral("menu.card.metric.%1").arg(i))) {
            if (auto* value = metric->findChild<QLabel*>(QStringLiteral("value"))) {
                value->setText(text(card.metrics[i].value));
            }
        }
    }
    if (auto* latency = findChild<QLabel*>(QStringLiteral("menu.card.latency")); latency && card.latencyLine) {
        latency->setText(text(*card.latencyLine));
    }
}

void MenuBarPanel::render() {
    const ui::MenuBarContent content = controller_->content(now_());
    if (content_ != nullptr && shown_ && sameLayout(*shown_, content)) {
        if (!(*shown_ == content) && content.card) {
            refreshCardFigures(*content.card);
            shown_ = content;
        }
        return;
    }
    shown_ = content;
    if (content_ != nullptr) {
        // Deleted after the current event: a row's own button may be what is running now.
        content_->hide();
        layout_->removeWidget(content_);
        content_->setParent(nullptr);
        content_->deleteLater();
    }
    content_ = new QWidget(this);
    layout_->addWidget(content_);
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header.
    {
        auto* header = new QWidget(content_);
        auto* row = new QHBoxLayout(header);
        row->setContentsMargins(14, 14, 14, 14);
        row->setSpacing(12);
        row->setAlignment(Qt::AlignTop);
        const QColor tone(colorOf(content.header.colorName));
        auto* icon = symbolLabel(content.header.status.symbol, 20, tone, QStringLiteral("menu.header.symbol"), header);
        icon->setFixedSize(38, 38);
        icon->setAlignment(Qt::AlignCenter);
        icon->setStyleSheet(QStringLiteral("QLabel { border-radius: 19px; background: rgba(%1, %2, %3, 0.15); }")
                                .arg(tone.red())
                                .arg(tone.green())
                                .arg(tone.blue()));
        icon->setProperty("tone", text(content.header.colorName));
        icon->setProperty("pulses", content.header.symbolPulses);
        if (content.header.symbolPulses) {
            // A request waits for the person at the host: the symbol fades in and out until it is
            // answered. The tray icon itself stays still.
            auto* effect = new QGraphicsOpacityEffect(icon);
            icon->setGraphicsEffect(effect);
            auto* pulse = new QPropertyAnimation(effect, "opacity", icon);
            pulse->setObjectName(QStringLiteral("menu.header.pulse"));
            pulse->setDuration(1200);
            pulse->setKeyValueAt(0, 1.0);
            pulse->setKeyValueAt(0.5, 0.35);
            pulse->setKeyValueAt(1, 1.0);
            pulse->setLoopCount(-1);
            pulse->start();
        }
        row->addWidget(icon, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(3);
        auto* title = fittingLabel(FittingLabel::Mode::elide, content.header.status.title,
                                   QStringLiteral("menu.header.title"), header);
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        texts->addWidget(title);
        if (content.header.status.subtitle) {
            auto* subtitle = fittingLabel(FittingLabel::Mode::wrap, *content.header.status.subtitle,
                                          QStringLiteral("menu.header.subtitle"), header);
            setSecondary(subtitle);
            texts->addWidget(subtitle);
        }
        auto* host =
            fittingLabel(FittingLabel::Mode::elide, content.header.hostLine, QStringLiteral("menu.header.host"), header);
        setSecondary(host);
        texts->addWidget(host);
        row->addLayout(texts, 1);
        column->addWidget(header);
    }

    if (content.card) {
        const ui::ConnectionCard& card = *content.card;
        auto* frame = new QFrame(content_);
        frame->setObjectName(QStringLiteral("menu.card"));
        frame->setStyleSheet(QStringLiteral("QFrame#menu\\.card { background: rgba(0, 0, 0, 13); border-radius: 10px; }"));
        auto* cardLayout = new QVBoxLayout(frame);
        cardLayout->setContentsMargins(12, 12, 12, 12);
        cardLayout->setSpacing(10);
        auto* top = new QHBoxLayout;
        top->setSpacing(8);
        auto* icon = symbolLabel(card.symbol, 18, secondaryColor(frame), QStringLiteral("menu.card.symbol"), frame);
        top->addWidget(icon);
        auto* names = new QVBoxLayout;
        names->setSpacing(1);
        names->addWidget(
            fittingLabel(FittingLabel::Mode::elide, card.clientName, QStringLiteral("menu.card.name"), frame));
        auto* detail =
            fittingLabel(FittingLabel::Mode::elide, card.secondLine, QStringLiteral("menu.card.detail"), frame);
        setSecondary(detail);
        names->addWidget(detail);
        top->addLayout(names, 1);
        auto* elapsed = plainLabel(card.elapsed, QStringLiteral("menu.card.elapsed"), frame);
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
            auto* value = plainLabel(card.metrics[i].value, QStringLiteral("value"), metric);
            value->setAlignment(Qt::AlignCenter);
            auto* label = plainLabel(card.metrics[i].label, QStringLiteral("label"), metric);
            label->setAlignment(Qt::AlignCenter);
            setSecondary(label);
            metricLayout->addWidget(value);
            metricLayout->addWidget(label);
            metrics->addWidget(metric, 1);
        }
        cardLayout->addLayout(metrics);
        if (card.latencyLine) {
            auto* latency = plainLabel(*card.latencyLine, QStringLiteral("menu.card.latency"), frame);
            setSecondary(latency);
            cardLayout->addWidget(latency);
        }
        auto* holder = new QWidget(content_);
        auto* holderLayout = new QVBoxLayout(holder);
        holderLayout->setContentsMargins(14, 0, 14, 12);
        holderLayout->addWidget(frame);
        column->addWidget(holder);
        timer_->start();
    } else {
        timer_->stop();
    }

    if (content.banner) {
        auto* button = new QPushButton(content_);
        button->setObjectName(QStringLiteral("menu.banner"));
        button->setFlat(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet(QStringLiteral(
            "QPushButton#menu\\.banner { background: rgba(255, 149, 0, 31); border-radius: 8px; border: none; }"));
        auto* bannerLayout = new QHBoxLayout(button);
        bannerLayout->setContentsMargins(10, 10, 10, 10);
        auto* icon = symbolLabel(content.banner->symbol, 18, QColor(colorOf("orange")), QStringLiteral("menu.banner.symbol"),
                                 button);
        bannerLayout->addWidget(icon);
        bannerLayout->addWidget(
            fittingLabel(FittingLabel::Mode::wrap, content.banner->text, QStringLiteral("menu.banner.text"), button), 1);
        auto* look = plainLabel(content.banner->actionText, QStringLiteral("menu.banner.action"), button);
        QFont bold = look->font();
        bold.setBold(true);
        look->setFont(bold);
        bannerLayout->addWidget(look);
        for (auto* label : button->findChildren<QLabel*>()) {
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
        button->setMinimumHeight(bannerLayout->sizeHint().height());
        connect(button, &QPushButton::clicked, this, [this] { controller_->activateBanner(); });
        auto* holder = new QWidget(content_);
        auto* holderLayout = new QVBoxLayout(holder);
        holderLayout->setContentsMargins(14, 0, 14, 12);
        holderLayout->addWidget(button);
        column->addWidget(holder);
    }

    for (const auto* group : {&content.firstGroup, &content.secondGroup}) {
        column->addWidget(divider(content_));
        auto* groupWidget = new QWidget(content_);
        auto* groupLayout = new QVBoxLayout(groupWidget);
        groupLayout->setContentsMargins(6, 6, 6, 6);
        groupLayout->setSpacing(2);
        for (const ui::MenuRow& row : *group) {
            const QString name = QStringLiteral("menu.row.") + QString::fromLatin1(rowName(row.id));
            auto* button = new QPushButton(groupWidget);
            button->setObjectName(name);
            button->setFlat(true);
            button->setEnabled(row.enabled);
            button->setAccessibleName(text(row.title));
            button->setStyleSheet(QStringLiteral(
                "QPushButton { border: none; border-radius: 6px; text-align: left; }"
                " QPushButton:hover:enabled { background: palette(highlight); }"));
            auto* rowLayout = new QHBoxLayout(button);
            rowLayout->setContentsMargins(8, 5, 8, 5);
            rowLayout->setSpacing(10);
            auto* icon = symbolLabel(row.symbol, 16, secondaryColor(button), name + QStringLiteral(".symbol"), button);
            icon->setFixedWidth(18);
            rowLayout->addWidget(icon);
            rowLayout->addWidget(plainLabel(row.title, name + QStringLiteral(".title"), button));
            rowLayout->addStretch(1);
            if (row.badge) {
                auto* badge = plainLabel(*row.badge, name + QStringLiteral(".badge"), button);
                badge->setStyleSheet(QStringLiteral("QLabel { color: #ff9500; background: rgba(255, 149, 0, 38);"
                                                    " border-radius: 7px; padding: 2px 6px; font-weight: 600; }"));
                rowLayout->addWidget(badge);
            }
            if (row.detail) {
                auto* detail = plainLabel(*row.detail, name + QStringLiteral(".detail"), button);
                setSecondary(detail);
                rowLayout->addWidget(detail);
            }
            if (row.shortcut) {
                auto* shortcut = new QLabel(shortcutText(row.id), button);
                shortcut->setTextFormat(Qt::PlainText);
                shortcut->setObjectName(name + QStringLiteral(".shortcut"));
                setSecondary(shortcut);
                rowLayout->addWidget(shortcut);
            }
            for (auto* label : button->findChildren<QLabel*>()) {
                label->setAttribute(Qt::WA_TransparentForMouseEvents);
            }
            button->setMinimumHeight(rowLayout->sizeHint().height());
            connect(button, &QPushButton::clicked, this, [this, id = row.id] { controller_->activate(id); });
            groupLayout->addWidget(button);
        }
        column->addWidget(groupWidget);
    }
    // As a window of its own (the tray's popup) the panel takes the height of what it shows now: a
    // connection card that went would otherwise leave its space spread over the rows.
    if (isWindow()) {
        adjustSize();
        // Wrapped texts take the height they need at the panel's fixed width, not at the wider
        // width that a long one-line name asks for.
        if (layout_->hasHeightForWidth()) {
            resize(width(), layout_->totalHeightForWidth(width()));
        }
    }
}

} // namespace druvel::uiqt
