#pragma once

#include "app/ui/ContentStyle.h"
#include "app/ui/NoticeBanner.h"

#include <QColor>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QString>

#include <functional>
#include <string>
#include <string_view>

class QPushButton;
class QWidget;

namespace druvel::uiqt {

// The text styles the contents name, as point sizes and weights.
enum class TextStyle { headline, body, callout, subheadline, caption, caption2, title2, title3 };

QString qtText(std::string_view text);
QFont styledFont(TextStyle style);
// The colour of a content colour against the reference's palette. Secondary and tertiary text are
// the text colour mixed into the window's background, never so far that they read below a
// contrast of `hintContrast` against it.
QColor contentColor(ui::ContentColor color, const QWidget* reference);
inline constexpr double hintContrast = 4.5;
// The contrast ratio of two opaque colours (WCAG): 1 for equal colours, 21 for black on white.
double contrastRatio(const QColor& a, const QColor& b);

// A label that shows its text as plain text (never rich text) in a style and colour.
QLabel* plainLabel(QWidget* parent, const char* objectName, TextStyle style,
                   ui::ContentColor color = ui::ContentColor::primary);
void setLabelText(QLabel* label, const std::string& text);
void setLabelColor(QLabel* label, ui::ContentColor color);
// A label showing a symbol drawn in a colour at a size; the symbol's name is kept in the "symbol"
// property and the colour's name in "tone".
QLabel* symbolLabel(QWidget* parent, const char* objectName, int pointSize);
void setSymbol(QLabel* label, const std::string& symbol, int pointSize, ui::ContentColor color);

// A plain-text label for text of any length, such as a device's name, that never widens the window
// or panel it is in: it takes the width its layout gives it and either stays on one line, drawing
// what does not fit as "…" at the end (the whole text then its tooltip), or wraps, between words
// where it can and anywhere inside a word longer than the line. text() stays the whole text.
class FittingLabel final : public QLabel {
public:
    enum class Mode { elide, wrap };

    FittingLabel(Mode mode, const QString& text = {}, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return mode_ == Mode::wrap; }
    int heightForWidth(int width) const override;
    // Whether the text is cut at the current width (elide mode only).
    bool isElided() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Mode mode_;
};

// A FittingLabel that wraps, in a style and colour: for a sentence that holds a name from a device,
// which may be one word wider than the window.
FittingLabel* wrappingLabel(QWidget* parent, const char* objectName, TextStyle style,
                            ui::ContentColor color = ui::ContentColor::primary);

// Makes the shown fixed-size window that holds `content` as tall as the content now needs at its
// width; the content calls it after drawing a new state. Such a window is sized once, for the state
// it opens in, and a later state with more lines (a failure sentence under the pairing code) would
// otherwise squeeze its labels over one another. The window only grows, so the buttons at its foot
// never move up under the pointer; the content leaves the spare room of a shorter state where it
// reads well (above its buttons). Resizable windows and a content that is its own window are left
// alone.
void growFixedWindowWithContent(QWidget* content);

// A notice (ui::NoticeBanner) on a light orange ground: its symbol, its text wrapped and a button
// that runs `dismiss`. Object names: `name`, and `name` followed by ".symbol", ".text" and
// ".dismiss". The style fits it to where it stands: the menu's flat bold button and smaller symbol,
// or a window's plain button.
struct NoticeStyle {
    int symbolSize = 20;
    int spacing = -1; // the layout's own when negative
    bool flatDismiss = false;
};
QFrame* noticeFrame(const ui::NoticeBanner& notice, const QString& name, NoticeStyle style,
                    std::function<void()> dismiss, QWidget* parent);

// A button that answers clicks only: it ignores Return, Enter and Space, so no keystroke meant for
// another window can press it.
QPushButton* clickOnlyButton(QWidget* parent, const char* objectName);

} // namespace druvel::uiqt
