#include "app/uiqt/ContentWidgets.h"

#include "app/uiqt/SymbolIcon.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QWidget>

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

QColor contentColor(ui::ContentColor color, const QWidget* reference) {
    const QPalette palette = reference ? reference->palette() : QPalette();
    QColor text = palette.color(QPalette::WindowText);
    switch (color) {
    case ui::ContentColor::primary: return text;
    case ui::ContentColor::secondary: text.setAlphaF(0.5f); return text;
    case ui::ContentColor::tertiary: text.setAlphaF(0.26f); return text;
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

QPushButton* clickOnlyButton(QWidget* parent, const char* objectName) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(objectName));
    button->setAutoDefault(false);
    button->setDefault(false);
    button->installEventFilter(new KeySwallower(button));
    return button;
}

} // namespace druvel::uiqt
