#include "app/uiqt/ContentWidgets.h"

#include "app/uiqt/SymbolIcon.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QTextLayout>
#include <QPushButton>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace druvel::uiqt {
namespace {

class KeySwallower final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

QString qtText(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QFont styledFont(TextStyle style) {
    QFont font;
    switch (style) {
    case TextStyle::headline: font.setPointSize(13); font.setBold(true); break;
    case TextStyle::body: font.setPointSize(13); break;
    case TextStyle::callout: font.setPointSize(12); break;
    case TextStyle::subheadline: font.setPointSize(11); break;
    case TextStyle::caption:
    case TextStyle::caption2: font.setPointSize(10); break;
    case TextStyle::title2: font.setPointSize(17); font.setBold(true); break;
    case TextStyle::title3: font.setPointSize(15); font.setBold(true); break;
    }
    return font;
}

namespace {

double linear(double channel) {
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& color) {
    return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) + 0.0722 * linear(color.blueF());
}

// The text colour mixed into the background at `weight` (0: background, 1: text), made heavier in
// small steps until it reaches the hint contrast with a margin: the menu's connection card and the
// permission cards lay a shade of up to 5 % over the background, which costs up to 0.6 of it.
QColor hintColor(const QPalette& palette, double weight) {
    const QColor text = palette.color(QPalette::WindowText);
    const QColor background = palette.color(QPalette::Window);
    for (;; weight += 0.02) {
        if (weight >= 1) {
            return text;
        }
        const auto mix = [&](float t, float b) { return static_cast<float>(weight) * t + static_cast<float>(1 - weight) * b; };
        const QColor mixed = QColor::fromRgbF(mix(text.redF(), background.redF()), mix(text.greenF(), background.greenF()),
                                              mix(text.blueF(), background.blueF()));
        if (contrastRatio(mixed, background) >= hintContrast + 0.6) {
            return mixed;
        }
    }
}

} // namespace

double contrastRatio(const QColor& a, const QColor& b) {
    const double x = luminance(a);
    const double y = luminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

QColor contentColor(ui::ContentColor color, const QWidget* reference) {
    const QPalette palette = reference ? reference->palette() : QPalette();
    QColor text = palette.color(QPalette::WindowText);
    switch (color) {
    case ui::ContentColor::primary: return text;
    case ui::ContentColor::secondary: return hintColor(palette, 0.6);
    case ui::ContentColor::tertiary: return hintColor(palette, 0.45);
    case ui::ContentColor::accent:
    case ui::ContentColor::tint: return palette.color(QPalette::Highlight);
    case ui::ContentColor::orange: return QColor(0xFF, 0x95, 0x00);
    case ui::ContentColor::green: return QColor(0x28, 0xCD, 0x41);
    case ui::ContentColor::red: return QColor(0xFF, 0x3B, 0x30);
    case ui::ContentColor::blue: return QColor(0x00, 0x7A, 0xFF);
    }
    return text;
}

QLabel* plainLabel(QWidget* parent, const char* objectName, TextStyle style, ui::ContentColor color) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(objectName));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(styledFont(style));
    setLabelColor(label, color);
    return label;
}

void setLabelText(QLabel* label, const std::string& text) {
    const QString value = qtText(text);
    if (label->text() != value) {
        label->setText(value);
    }
}

void setLabelColor(QLabel* label, ui::ContentColor color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, contentColor(color, label));
    label->setPalette(palette);
    label->setProperty("tone", qtText(ui::caseName(color)));
}

QLabel* symbolLabel(QWidget* parent, const char* objectName, int pointSize) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(objectName));
    label->setAlignment(Qt::AlignCenter);
    label->setFixedSize(pointSize + 8, pointSize + 8);
    return label;
}

void setSymbol(QLabel* label, const std::string& symbol, int pointSize, ui::ContentColor color) {
    label->setProperty("symbol", qtText(symbol));
    label->setProperty("tone", qtText(ui::caseName(color)));
    label->setFixedSize(pointSize + 8, pointSize + 8);
    label->setPixmap(tintedSymbolPixmap(symbol, pointSize, contentColor(color, label), label->devicePixelRatioF()));
}

namespace {

// Lays the text out in lines of `width` pixels, wrapping at word boundaries or anywhere; returns
// the height taken.
qreal layOut(QTextLayout& layout, qreal width, Qt::Alignment alignment) {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setAlignment(alignment);
    layout.setTextOption(option);
    qreal height = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max<qreal>(width, 1));
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    return height;
}

constexpr int paragraphWidth = 200;

} // namespace

FittingLabel::FittingLabel(Mode mode, const QString& text, QWidget* parent) : QLabel(text, parent), mode_(mode) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(mode == Mode::wrap);
    setSizePolicy(policy);
}

QSize FittingLabel::sizeHint() const {
    const QMargins margins = contentsMargins();
    const int natural = fontMetrics().horizontalAdvance(text()) + margins.left() + margins.right() + 1;
    // A paragraph asks for a modest width and takes what its layout gives; a line asks for all of it.
    const int width = mode_ == Mode::wrap ? std::min(natural, paragraphWidth) : natural;
    return {width, mode_ == Mode::wrap ? heightForWidth(width) : QLabel::sizeHint().height()};
}

QSize FittingLabel::minimumSizeHint() const {
    const int narrow = fontMetrics().horizontalAdvance(QStringLiteral("……"));
    const int width = std::min(sizeHint().width(), narrow);
    // A paragraph is at least one line high, measured as its lines are.
    return {width, mode_ == Mode::wrap ? heightForWidth(QWIDGETSIZE_MAX) : QLabel::minimumSizeHint().height()};
}

int FittingLabel::heightForWidth(int width) const {
    if (mode_ != Mode::wrap) {
        return QLabel::heightForWidth(width);
    }
    const QMargins margins = contentsMargins();
    QTextLayout layout(text(), font());
    const qreal height = layOut(layout, width - margins.left() - margins.right(), alignment());
    return static_cast<int>(std::ceil(height)) + margins.top() + margins.bottom();
}

bool FittingLabel::isElided() const {
    return mode_ == Mode::elide && fontMetrics().horizontalAdvance(text()) > contentsRect().width();
}

void FittingLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect area = contentsRect();
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    if (mode_ == Mode::wrap) {
        QTextLayout layout(text(), font());
        layOut(layout, area.width(), alignment());
        layout.draw(&painter, area.topLeft());
        return;
    }
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
    painter.drawText(area, static_cast<int>(alignment()), shown);
    // The whole text for whoever points at a cut one.
    const QString tip = shown == text() ? QString() : text();
    if (toolTip() != tip) {
        setToolTip(tip);
    }
}

FittingLabel* wrappingLabel(QWidget* parent, const char* objectName, TextStyle style, ui::ContentColor color) {
    auto* label = new FittingLabel(FittingLabel::Mode::wrap, {}, parent);
    label->setObjectName(QString::fromLatin1(objectName));
    label->setFont(styledFont(style));
    setLabelColor(label, color);
    return label;
}

void growFixedWindowWithContent(QWidget* content) {
    QWidget* window = content->window();
    if (window == content || !window->isVisible() || window->minimumHeight() != window->maximumHeight()) {
        return;
    }
    // The layouts keep the sizes their widgets asked for until they are laid out again, later; a
    // label's new text reaches the content's measure at once only when every container under it
    // is asked again.
    for (QWidget* child : content->findChildren<QWidget*>()) {
        if (child->layout() != nullptr) {
            child->updateGeometry();
        }
    }
    const int needed = content->hasHeightForWidth() ? content->heightForWidth(content->width())
                                                    : content->sizeHint().height();
    if (needed > content->height()) {
        window->setFixedHeight(window->height() + needed - content->height());
    }
}

QPushButton* clickOnlyButton(QWidget* parent, const char* objectName) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(objectName));
    button->setAutoDefault(false);
    button->setDefault(false);
    button->installEventFilter(new KeySwallower(button));
    return button;
}

QFrame* noticeFrame(const ui::NoticeBanner& notice, const QString& name, NoticeStyle style,
                    std::function<void()> dismiss, QWidget* parent) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(name);
    QString selector = name;
    selector.replace(QLatin1Char('.'), QStringLiteral("\\."));
    frame->setStyleSheet(QStringLiteral("QFrame#%1 { background: rgba(255, 149, 0, 31); border-radius: 8px; }").arg(selector));
    auto* layout = new QHBoxLayout(frame);
    layout->setContentsMargins(10, 10, 10, 10);
    if (style.spacing >= 0) {
        layout->setSpacing(style.spacing);
    }
    auto* icon = new QLabel(frame);
    icon->setObjectName(name + QStringLiteral(".symbol"));
    icon->setPixmap(tintedSymbolPixmap(notice.symbol, style.symbolSize, contentColor(ui::ContentColor::orange, frame),
                                       frame->devicePixelRatioF()));
    layout->addWidget(icon, 0, Qt::AlignTop);
    auto* message = new FittingLabel(FittingLabel::Mode::wrap, qtText(notice.text), frame);
    message->setObjectName(name + QStringLiteral(".text"));
    layout->addWidget(message, 1);
    auto* button = new QPushButton(qtText(notice.dismissText), frame);
    button->setObjectName(name + QStringLiteral(".dismiss"));
    if (style.flatDismiss) {
        button->setFlat(true);
        button->setCursor(Qt::PointingHandCursor);
        QFont bold = button->font();
        bold.setBold(true);
        button->setFont(bold);
    }
    QObject::connect(button, &QPushButton::clicked, frame, std::move(dismiss));
    layout->addWidget(button, 0, Qt::AlignVCenter);
    return frame;
}

} // namespace druvel::uiqt
