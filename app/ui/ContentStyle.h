#pragma once

#include <cstdint>
#include <string_view>

namespace druvel::ui {

// The colours the window contents ask for by meaning; the toolkit layer maps them to its palette
// (secondary and tertiary are the text colour at lower opacity, accent the selection colour, tint
// the window's tint).
enum class ContentColor : std::uint8_t { primary, secondary, tertiary, accent, tint, orange, green, red, blue };

// A key the window handles itself. Space is listed because a focused button would otherwise take it.
enum class WindowKey : std::uint8_t { returnKey, escape, space };

constexpr std::string_view caseName(ContentColor color) {
    switch (color) {
    case ContentColor::primary: return "primary";
    case ContentColor::secondary: return "secondary";
    case ContentColor::tertiary: return "tertiary";
    case ContentColor::accent: return "accent";
    case ContentColor::tint: return "tint";
    case ContentColor::orange: return "orange";
    case ContentColor::green: return "green";
    case ContentColor::red: return "red";
    case ContentColor::blue: return "blue";
    }
    return "primary";
}

} // namespace druvel::ui
