#pragma once

#include <QIcon>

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

} // namespace druvel::uiqt
