#include "app/uiqt/PermissionOnboardingWidget.h"

#include "app/uiqt/ContentWidgets.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPen>
#include <QPushButton>
#include <QVBoxLayout>

namespace druvel::uiqt {

using ui::ContentColor;
using ui::PermissionContent;

namespace {

std::string cardName(hostcore::HostPermission permission) {
    return "permissions.card." + std::string(hostcore::caseName(permission));
}

} // namespace

// A permission card: a rounded panel of the text colour at a low opacity, with a 1-point border
// drawn inside the same shape in the card's colour (green once granted).
class CardFrame final : public QFrame {
public:
    using QFrame::QFrame;

    void setBorderColor(const QColor& color) {
        if (border_ != color) {
            border_ = color;
            update();
        }
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = contentColor(ContentColor::primary, this);
        fill.setAlphaF(0.035f);
        const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(border_, 1.0));
        painter.setBrush(fill);
        painter.drawRoundedRect(shape, 12, 12);
    }

private:
    QColor border_;
};

namespace {

// The border's colour: green at 40 % once granted, else the text colour at 8 %.
QColor borderColor(ContentColor color, const QWidget* reference) {
    QColor border = contentColor(color, reference);
    border.setAlphaF(color == ContentColor::green ? 0.4f : 0.08f);
    return border;
}

} // namespace

PermissionOnboardingWidget::PermissionOnboardingWidget(std::shared_ptr<hostcore::PermissionProviding> provider,
                                                       std::shared_ptr<platform::SerialQueue> mainQueue,
                                                       std::function<void()> onDone,
                                                       std::function<void()> onRelaunch, bool hostNotStarted,
                                                       QWidget* parent)
    : QWidget(parent), model_(ui::PermissionOnboardingModel::make(std::move(provider), std::move(mainQueue))),
      onDone_(std::move(onDone)), onRelaunch_(std::move(onRelaunch)), hostNotStarted_(hostNotStarted) {
    setObjectName(QStringLiteral("permissions"));
    setFixedWidth(PermissionContent::width);
    content_ = PermissionContent::make(model_->state().get(), static_cast<bool>(onDone_), static_cast<bool>(onRelaunch_),
                                       hostNotStarted_);
    const auto& c = content_;

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QVBoxLayout;
    header->setContentsMargins(36, 28, 36, 22);
    header->setSpacing(10);
    auto* icon = symbolLabel(this, "permissions.icon", 28);
    setSymbol(icon, c.headerSymbol, 28, ContentColor::blue);
    header->addWidget(icon, 0, Qt::AlignHCenter);
    auto* title = plainLabel(this, "permissions.title", TextStyle::title2);
    title->setAlignment(Qt::AlignCenter);
    setLabelText(title, c.title);
    header->addWidget(title);
    auto* intro = plainLabel(this, "permissions.intro", TextStyle::callout, ContentColor::secondary);
    intro->setAlignment(Qt::AlignCenter);
    setLabelText(intro, c.intro);
    header->addWidget(intro);
    layout->addLayout(header);

    auto* cards = new QVBoxLayout;
    cards->setContentsMargins(28, 0, 28, 0);
    cards->setSpacing(12);
    for (std::size_t i = 0; i < c.cards.size(); ++i) {
        const auto& card = c.cards[i];
        const std::string name = cardName(card.permission);
        auto* frame = new CardFrame(this);
        frame->setObjectName(qtText(name));
        auto* row = new QHBoxLayout(frame);
        row->setContentsMargins(14, 14, 14, 14);
        row->setSpacing(14);
        auto* tile = symbolLabel(frame, (name + ".icon").c_str(), 20);
        setSymbol(tile, card.icon, 20, card.tint);
        row->addWidget(tile, 0, Qt::AlignTop);
        auto* column = new QVBoxLayout;
        column->setSpacing(6);
        auto* titleRow = new QHBoxLayout;
        auto* cardTitle = plainLabel(frame, (name + ".title").c_str(), TextStyle::headline);
        setLabelText(cardTitle, card.title);
        titleRow->addWidget(cardTitle);
        titleRow->addStretch();
        auto* badgeSymbol = symbolLabel(frame, (name + ".badgeSymbol").c_str(), 10);
        titleRow->addWidget(badgeSymbol);
        auto* badge = plainLabel(frame, (name + ".badge").c_str(), TextStyle::caption);
        badge->setWordWrap(false);
        titleRow->addWidget(badge);
        column->addLayout(titleRow);
        auto* purpose = plainLabel(frame, (name + ".purpose").c_str(), TextStyle::callout, ContentColor::secondary);
        setLabelText(purpose, card.purpose);
        column->addWidget(purpose);
        auto* steps = new QWidget(frame);
        auto* stepsLayout = new QVBoxLayout(steps);
        stepsLayout->setContentsMargins(0, 0, 0, 0);
        auto* stepsText = plainLabel(steps, (name + ".steps").c_str(), TextStyle::caption, ContentColor::tertiary);
        setLabelText(stepsText, card.steps);
        stepsLayout->addWidget(stepsText);
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(12);
        auto* request = clickOnlyButton(steps, (name + ".request").c_str());
        request->setText(qtText(card.requestTitle));
        buttons->addWidget(request);
        buttons->addStretch();
        stepsLayout->addLayout(buttons);
        column->addWidget(steps);
        row->addLayout(column, 1);
        cards->addWidget(frame);
        const auto permission = card.permission;
        connect(request, &QPushButton::clicked, this, [this, permission] { model_->request(permission); });
        cards_[i] = {frame, badge, badgeSymbol, steps};
    }
    layout->addLayout(cards);

    auto* notes = new QVBoxLayout;
    notes->setContentsMargins(32, 18, 32, 20);
    notes->setSpacing(8);
    int index = 0;
    for (const auto& note : c.notes) {
        auto* row = new QHBoxLayout;
        const std::string name = "permissions.note." + std::to_string(index++);
        auto* symbol = symbolLabel(this, (name + ".symbol").c_str(), 10);
        setSymbol(symbol, note.symbol, 10, ContentColor::secondary);
        row->addWidget(symbol, 0, Qt::AlignTop);
        auto* text = plainLabel(this, name.c_str(), TextStyle::caption, ContentColor::secondary);
        setLabelText(text, note.text);
        row->addWidget(text, 1);
        notes->addLayout(row);
    }
    layout->addLayout(notes);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    layout->addWidget(divider);

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(28, 14, 28, 14);
    footer->setSpacing(12);
    footerSymbol_ = symbolLabel(this, "permissions.footerSymbol", 12);
    footer->addWidget(footerSymbol_);
    footer_ = plainLabel(this, "permissions.footer", TextStyle::caption);
    footer->addWidget(footer_, 1);
    relaunch_ = clickOnlyButton(this, "permissions.relaunch");
    relaunch_->setText(qtText(c.relaunchTitle));
    footer->addWidget(relaunch_);
    done_ = clickOnlyButton(this, "permissions.done");
    footer->addWidget(done_);
    layout->addLayout(footer);

    connect(relaunch_, &QPushButton::clicked, this, [this] {
        if (onRelaunch_) {
            onRelaunch_();
        }
    });
    connect(done_, &QPushButton::clicked, this, [this] {
        if (onDone_) {
            onDone_();
        }
    });

    observation_ = model_->state().subscribe([this] {
        content_ = PermissionContent::make(model_->state().get(), static_cast<bool>(onDone_),
                                           static_cast<bool>(onRelaunch_), hostNotStarted_);
        render();
    });
    render();
}

void PermissionOnboardingWidget::render() {
    const auto& c = content_;
    for (std::size_t i = 0; i < c.cards.size(); ++i) {
        const auto& card = c.cards[i];
        auto& w = cards_[i];
        w.card->setAccessibleName(qtText(card.accessibleName));
        w.card->setProperty("border", qtText(ui::caseName(card.borderColor)));
        w.card->setBorderColor(borderColor(card.borderColor, w.card));
        setLabelText(w.badge, card.badgeText);
        setLabelColor(w.badge, card.badgeColor);
        setSymbol(w.badgeSymbol, card.badgeSymbol, 10, card.badgeColor);
        w.steps->setVisible(card.showsSteps);
    }
    setSymbol(footerSymbol_, c.footerSymbol, 12, c.footerColor);
    setLabelText(footer_, c.footerText);
    setLabelColor(footer_, c.footerColor);
    QFont font = styledFont(c.footerEmphasized ? TextStyle::callout : TextStyle::caption);
    if (c.footerEmphasized) {
        font.setWeight(QFont::Medium);
    }
    footer_->setFont(font);
    relaunch_->setVisible(c.showsRelaunch);
    done_->setVisible(c.doneTitle.has_value());
    if (c.doneTitle) {
        done_->setText(qtText(*c.doneTitle));
    }
    done_->setProperty("isDefault", c.doneIsDefault);
    // The height follows the wrapped texts at the fixed width: cards grow and shrink as their steps
    // come and go.
    layout()->activate();
    const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(PermissionContent::width)
                                                     : layout()->totalMinimumSize().height();
    setFixedHeight(height);
}

void PermissionOnboardingWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    model_->startObserving();
}

void PermissionOnboardingWidget::hideEvent(QHideEvent* event) {
    model_->stopObserving();
    QWidget::hideEvent(event);
}

void PermissionOnboardingWidget::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && content_.returnTriggersDone() && onDone_) {
        onDone_();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace druvel::uiqt
