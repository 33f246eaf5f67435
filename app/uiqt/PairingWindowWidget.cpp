#include "app/uiqt/PairingWindowWidget.h"

#include "app/ui/HostAppModel.h"
#include "app/uiqt/ContentWidgets.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace druvel::uiqt {

using ui::ContentColor;
using ui::PairingContent;

PairingWindowWidget::PairingWindowWidget(std::shared_ptr<ui::HostAppModel> model, Clock clock, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), clock_(std::move(clock)) {
    setObjectName(QStringLiteral("pairing"));
    setFixedWidth(PairingContent::width);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(18);

    // Header.
    auto* header = new QVBoxLayout;
    header->setSpacing(6);
    auto* headerSymbol = symbolLabel(this, "pairing.headerSymbol", 30);
    setSymbol(headerSymbol, "iphone.and.arrow.forward", 30, ContentColor::tint);
    header->addWidget(headerSymbol, 0, Qt::AlignHCenter);
    auto* title = plainLabel(this, "pairing.title", TextStyle::title2);
    title->setAlignment(Qt::AlignCenter);
    setLabelText(title, "配對新的 iPhone");
    header->addWidget(title);
    instruction_ = plainLabel(this, "pairing.instruction", TextStyle::callout, ContentColor::secondary);
    instruction_->setAlignment(Qt::AlignCenter);
    header->addWidget(instruction_);
    layout->addLayout(header);

    // Code panel: lockout, code, attempt.
    panel_ = new QStackedWidget(this);
    panel_->setObjectName(QStringLiteral("pairing.panel"));
    // At least the panel's height; more when a long name wraps the attempt line onto more lines.
    panel_->setMinimumHeight(PairingContent::codePanelHeight);
    panel_->setAutoFillBackground(true);

    auto* lockout = new QWidget(panel_);
    auto* lockoutLayout = new QVBoxLayout(lockout);
    lockoutLayout->setSpacing(8);
    lockoutLayout->addStretch();
    auto* lock = symbolLabel(lockout, "pairing.lockoutSymbol", 30);
    setSymbol(lock, "lock.fill", 30, ContentColor::orange);
    lockoutLayout->addWidget(lock, 0, Qt::AlignHCenter);
    auto* lockoutTitle = plainLabel(lockout, "pairing.lockoutTitle", TextStyle::headline);
    lockoutTitle->setAlignment(Qt::AlignCenter);
    setLabelText(lockoutTitle, "嘗試次數過多");
    lockoutLayout->addWidget(lockoutTitle);
    lockoutText_ = plainLabel(lockout, "pairing.lockout", TextStyle::callout, ContentColor::secondary);
    lockoutText_->setAlignment(Qt::AlignCenter);
    lockoutLayout->addWidget(lockoutText_);
    lockoutLayout->addStretch();
    panel_->addWidget(lockout);

    auto* codePage = new QWidget(panel_);
    auto* codeLayout = new QVBoxLayout(codePage);
    // The 60-point code, the bar and its text fill the panel's height; margins would squeeze the
    // code's label and cut off the bottom of its digits.
    codeLayout->setContentsMargins(0, 0, 0, 0);
    codeLayout->setSpacing(10);
    codeLayout->addStretch();
    code_ = plainLabel(codePage, "pairing.code", TextStyle::body);
    QFont codeFont = code_->font();
    codeFont.setPointSize(60);
    codeFont.setWeight(QFont::DemiBold);
    codeFont.setLetterSpacing(QFont::AbsoluteSpacing, 4);
    codeFont.setStyleHint(QFont::Monospace);
    code_->setFont(codeFont);
    code_->setWordWrap(false);
    code_->setAlignment(Qt::AlignCenter);
    code_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    codeLayout->addWidget(code_);
    bar_ = new QProgressBar(codePage);
    bar_->setObjectName(QStringLiteral("pairing.bar"));
    bar_->setFixedWidth(PairingContent::countdownBarWidth);
    bar_->setRange(0, 1000);
    bar_->setTextVisible(false);
    codeLayout->addWidget(bar_, 0, Qt::AlignHCenter);
    barText_ = plainLabel(codePage, "pairing.barText", TextStyle::caption, ContentColor::secondary);
    barText_->setAlignment(Qt::AlignCenter);
    codeLayout->addWidget(barText_);
    codeLayout->addStretch();
    panel_->addWidget(codePage);

    auto* attemptPage = new QWidget(panel_);
    auto* attemptLayout = new QVBoxLayout(attemptPage);
    attemptLayout->setSpacing(10);
    attemptLayout->addStretch();
    attemptSymbol_ = symbolLabel(attemptPage, "pairing.attemptSymbol", 30);
    attemptLayout->addWidget(attemptSymbol_, 0, Qt::AlignHCenter);
    progress_ = new QProgressBar(attemptPage);
    progress_->setObjectName(QStringLiteral("pairing.progress"));
    progress_->setRange(0, 0); // indeterminate
    progress_->setTextVisible(false);
    progress_->setFixedWidth(120);
    attemptLayout->addWidget(progress_, 0, Qt::AlignHCenter);
    attemptLine_ = wrappingLabel(attemptPage, "pairing.attemptLine", TextStyle::headline);
    attemptLine_->setAlignment(Qt::AlignCenter);
    attemptLayout->addWidget(attemptLine_);
    attemptLayout->addStretch();
    panel_->addWidget(attemptPage);
    layout->addWidget(panel_);

    // Status label.
    auto* statusRow = new QHBoxLayout;
    statusSymbol_ = symbolLabel(this, "pairing.statusSymbol", 14);
    statusRow->addWidget(statusSymbol_, 0, Qt::AlignTop);
    status_ = wrappingLabel(this, "pairing.status", TextStyle::callout);
    statusRow->addWidget(status_, 1);
    layout->addLayout(statusRow);
    // The room a shorter state leaves in a window grown for a longer one stays above the footer.
    layout->addStretch(1);

    // Footer: the note on a line of its own across the window, where it fits whole (beside the
    // buttons it wrapped and left its last characters alone on a line), then the buttons.
    auto* footer = new QVBoxLayout;
    footer->setSpacing(8);
    auto* note = plainLabel(this, "pairing.note", TextStyle::caption, ContentColor::tertiary);
    setLabelText(note, "配對碼只能使用一次。連續失敗 5 次會暫停配對 5 分鐘。");
    footer->addWidget(note);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    regenerate_ = clickOnlyButton(this, "pairing.regenerate");
    regenerate_->setText(qtText("產生新配對碼"));
    actions->addWidget(regenerate_);
    close_ = clickOnlyButton(this, "pairing.close");
    actions->addWidget(close_);
    footer->addLayout(actions);
    layout->addLayout(footer);

    connect(regenerate_, &QPushButton::clicked, this,
            [this] { ui::perform(*model_, content_, PairingContent::Action::regenerateCode); });
    connect(close_, &QPushButton::clicked, this,
            [this] { ui::perform(*model_, content_, PairingContent::Action::close); });

    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, [this] { refresh(); });
    observation_ = model_->snapshot().subscribe([this] { refresh(); });
    refresh();
}

void PairingWindowWidget::refresh() {
    auto next = PairingContent::make(model_->snapshot().get(), clock_());
    if (rendered_ && next == content_) {
        return;
    }
    content_ = std::move(next);
    render();
}

void PairingWindowWidget::render() {
    rendered_ = true;
    const auto& c = content_;
    // An instruction too long for one line breaks after its last comma, before "然後…", rather
    // than wherever the line runs out (which split "下面" and left "面的配對碼。" alone).
    QString instruction = qtText(c.instruction);
    const int available = PairingContent::width - 2 * 24;
    const qsizetype comma = instruction.lastIndexOf(QStringLiteral("，"));
    if (QFontMetrics(instruction_->font()).horizontalAdvance(instruction) > available && comma > 0) {
        instruction.insert(comma + 1, QLatin1Char('\n'));
    }
    if (instruction_->text() != instruction) {
        instruction_->setText(instruction);
    }
    switch (c.panel) {
    case PairingContent::Panel::lockoutCountdown:
        panel_->setCurrentIndex(0);
        setLabelText(lockoutText_, c.lockoutText);
        break;
    case PairingContent::Panel::codeDisplay:
        panel_->setCurrentIndex(1);
        setLabelText(code_, c.codeText);
        code_->setAccessibleName(qtText(c.codeAccessibleName));
        bar_->setVisible(c.barContent.has_value());
        barText_->setVisible(c.barContent.has_value());
        if (c.barContent) {
            bar_->setValue(static_cast<int>(std::lround(c.barContent->fraction * 1000)));
            bar_->setProperty("tone", qtText(ui::caseName(c.barContent->color)));
            QPalette palette = bar_->palette();
            palette.setColor(QPalette::Highlight, contentColor(c.barContent->color, this));
            bar_->setPalette(palette);
            setLabelText(barText_, c.barContent->text);
        }
        break;
    case PairingContent::Panel::attemptDisplay:
        panel_->setCurrentIndex(2);
        progress_->setVisible(!c.attemptSymbol);
        attemptSymbol_->setVisible(c.attemptSymbol.has_value());
        if (c.attemptSymbol) {
            setSymbol(attemptSymbol_, *c.attemptSymbol, c.attemptSymbolSize, c.attemptColor);
        }
        setLabelText(attemptLine_, c.attemptLine);
        break;
    }
    // No status line when it would only repeat the window.
    statusSymbol_->setVisible(!c.statusText.empty());
    status_->setVisible(!c.statusText.empty());
    setSymbol(statusSymbol_, c.statusSymbol, 14, c.statusColor);
    setLabelText(status_, c.statusText);
    regenerate_->setVisible(c.showsRegenerate);
    close_->setText(qtText(c.closeTitle));

    growFixedWindowWithContent(this);
    if (c.redrawInterval) {
        const int interval = static_cast<int>(*c.redrawInterval * 1000);
        if (!timer_->isActive() || timer_->interval() != interval) {
            timer_->start(interval);
        }
    } else {
        timer_->stop();
    }
}

QSize PairingWindowWidget::sizeHint() const {
    const int needed = heightForWidth(ui::PairingContent::width);
    return needed > 0 ? QSize(ui::PairingContent::width, needed) : QWidget::sizeHint();
}

void PairingWindowWidget::keyPressEvent(QKeyEvent* event) {
    std::optional<ui::WindowKey> key;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: key = ui::WindowKey::returnKey; break;
    case Qt::Key_Escape: key = ui::WindowKey::escape; break;
    default: break;
    }
    if (key) {
        if (auto action = content_.actionForKey(*key)) {
            ui::perform(*model_, content_, *action);
            event->accept();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

} // namespace druvel::uiqt
