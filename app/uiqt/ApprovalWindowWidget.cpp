#include "app/uiqt/ApprovalWindowWidget.h"

#include "app/ui/HostAppModel.h"
#include "app/uiqt/ContentWidgets.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace druvel::uiqt {

using ui::ApprovalContent;
using ui::ContentColor;

ApprovalWindowWidget::ApprovalWindowWidget(std::shared_ptr<ui::HostAppModel> model, Clock clock, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), clock_(std::move(clock)) {
    setObjectName(QStringLiteral("approval"));
    setFixedWidth(ApprovalContent::width);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    pages_ = new QStackedWidget(this);
    outer->addWidget(pages_);

    auto* empty = new QWidget(pages_);
    auto* emptyLayout = new QVBoxLayout(empty);
    emptyLayout->setContentsMargins(40, 40, 40, 40);
    auto* emptyText = plainLabel(empty, "approval.empty", TextStyle::body);
    emptyText->setAlignment(Qt::AlignCenter);
    setLabelText(emptyText, "沒有待處理的配對要求");
    emptyLayout->addWidget(emptyText);
    pages_->addWidget(empty);

    auto* request = new QWidget(pages_);
    auto* layout = new QVBoxLayout(request);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);
    auto* symbol = symbolLabel(request, "approval.symbol", 40);
    setSymbol(symbol, "iphone.gen3", 40, ContentColor::tint);
    layout->addWidget(symbol, 0, Qt::AlignHCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(6);
    // The name is the device's own, up to 64 bytes in one word: it wraps, anywhere it must.
    question_ = wrappingLabel(request, "approval.question", TextStyle::title3);
    question_->setAlignment(Qt::AlignCenter);
    texts->addWidget(question_);
    auto* explanation = plainLabel(request, "approval.explanation", TextStyle::callout, ContentColor::secondary);
    explanation->setAlignment(Qt::AlignCenter);
    texts->addWidget(explanation);
    layout->addLayout(texts);

    auto* details = new QVBoxLayout;
    details->setSpacing(2);
    model_line_ = wrappingLabel(request, "approval.model", TextStyle::caption, ContentColor::secondary);
    model_line_->setAlignment(Qt::AlignCenter);
    details->addWidget(model_line_);
    fingerprint_ = plainLabel(request, "approval.fingerprint", TextStyle::caption, ContentColor::secondary);
    QFont mono = fingerprint_->font();
    mono.setStyleHint(QFont::Monospace);
    mono.setFamily(QStringLiteral("monospace"));
    fingerprint_->setFont(mono);
    fingerprint_->setAlignment(Qt::AlignCenter);
    details->addWidget(fingerprint_);
    layout->addLayout(details);

    countdown_ = plainLabel(request, "approval.countdown", TextStyle::caption, ContentColor::tertiary);
    countdown_->setAlignment(Qt::AlignCenter);
    layout->addWidget(countdown_);
    // The room a shorter name leaves in a window grown for a longer one stays above the buttons.
    layout->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    deny_ = clickOnlyButton(request, "approval.deny");
    allow_ = clickOnlyButton(request, "approval.allow");
    for (QPushButton* button : {deny_, allow_}) {
        button->setMinimumHeight(32);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        buttons->addWidget(button, 1);
    }
    layout->addLayout(buttons);
    pages_->addWidget(request);

    // Fixed texts come from the content once.
    const auto fixed = ApprovalContent::make(std::nullopt, platform::Date{});
    deny_->setText(qtText(fixed.denyTitle));
    allow_->setText(qtText(fixed.allowTitle));
    setLabelText(explanation, ApprovalContent::make(hostcore::PairingApprovalRequest{}, platform::Date{}).explanation);

    connect(deny_, &QPushButton::clicked, this, [this] { ui::answer(*model_, content_, false); });
    connect(allow_, &QPushButton::clicked, this, [this] { ui::answer(*model_, content_, true); });

    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, [this] { refresh(); });
    observation_ = model_->snapshot().subscribe([this] { refresh(); });
    refresh();
}

void ApprovalWindowWidget::refresh() {
    auto next = ApprovalContent::make(model_->snapshot().get().approval, clock_());
    if (rendered_ && next == content_) {
        return;
    }
    content_ = std::move(next);
    render();
}

void ApprovalWindowWidget::render() {
    rendered_ = true;
    const auto& c = content_;
    if (!c.requestID) {
        pages_->setCurrentIndex(0);
        timer_->stop();
        return;
    }
    pages_->setCurrentIndex(1);
    setLabelText(question_, c.question);
    model_line_->setVisible(c.modelLine.has_value());
    if (c.modelLine) {
        setLabelText(model_line_, *c.modelLine);
    }
    setLabelText(fingerprint_, c.fingerprintLine);
    setLabelText(countdown_, c.countdownText);
    growFixedWindowWithContent(this);
    if (!timer_->isActive()) {
        timer_->start(static_cast<int>(ApprovalContent::redrawInterval * 1000));
    }
}

void ApprovalWindowWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    deny_->setFocus(Qt::OtherFocusReason);
}

QSize ApprovalWindowWidget::sizeHint() const {
    const int needed = heightForWidth(ui::ApprovalContent::width);
    return needed > 0 ? QSize(ui::ApprovalContent::width, needed) : QWidget::sizeHint();
}

void ApprovalWindowWidget::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        if (auto allow = content_.answerForKey(ui::WindowKey::escape)) {
            ui::answer(*model_, content_, *allow);
            event->accept();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

} // namespace druvel::uiqt
