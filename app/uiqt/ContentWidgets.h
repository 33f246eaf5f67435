#pragma once

#include "app/ui/ContentStyle.h"

#include <QColor>
#include <QFont>
#include <QString>

#include <string>
#include <string_view>

class QLabel;
class QPushButton;
class QWidget;

namespace druvel::uiqt {

// The text styles the contents name, as point sizes and weights.
enum class TextStyle { headline, body, callout, subheadline, caption, caption2, title2, title3 };

QString qtText(std::string_view text);
QFont styledFont(TextStyle style);
QColor contentColor(ui::ContentColor color, const QWidget* reference);

// A label that shows its text as plain text (never rich text) in a style and colour.
QLabel* plainLabel(QWidget* parent, const char* objectName, TextStyle style,
                   ui::ContentColor color = ui::ContentColor::primary);
void setLabelText(QLabel* label, const std::string& text);
void setLabelColor(QLabel* label, ui::ContentColor color);
// A label showing a symbol drawn in a colour at a size; the symbol's name is kept in the "symbol"
// property and the colour's name in "tone".
QLabel* symbolLabel(QWidget* parent, const char* objectName, int pointSize);
void setSymbol(QLabel* label, const std::string& symbol, int pointSize, ui::ContentColor color);

// A button that answers clicks only: it ignores Return, Enter and Space, so no keystroke meant for
// another window can press it.
QPushButton* clickOnlyButton(QWidget* parent, const char* objectName);

} // namespace druvel::uiqt
