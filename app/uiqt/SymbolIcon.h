#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

#include <span>
#include <string_view>

namespace druvel::uiqt {

// Every system symbol name the interface shows.
std::span<const std::string_view> interfaceSymbols();

// The freedesktop icon-theme name standing for a symbol; empty when no standard icon fits.
std::string_view freedesktopIconName(std::string_view symbol);

// The in-house drawing of a symbol (a small SVG); a null icon for a name the interface never uses.
QIcon bundledSymbolIcon(std::string_view symbol);

// The icon theme's icon for the symbol when the theme has one, else the in-house drawing.
QIcon symbolIcon(std::string_view symbol);

// The symbol drawn in a colour, `side` pixels square at the device pixel ratio: the theme's
// symbolic (one-colour) icon when the theme has one, recoloured, else the in-house drawing with its
// marks in the colour (the white details of the filled symbols stay white). The colour's alpha is
// the whole symbol's opacity. A full-colour theme icon is never used here: it could not take the
// colour without losing its drawing. Null for a name the interface never uses.
QPixmap tintedSymbolPixmap(std::string_view symbol, int side, const QColor& color, qreal devicePixelRatio = 1.0);

} // namespace druvel::uiqt
