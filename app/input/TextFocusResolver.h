#pragma once

// Turns the accessibility tree into what a client needs to know about the focused text field:
// which element has the keyboard focus, what kind of text input it is, its frame and its caret.
//
// Stateless: the monitor keeps every cache. Only two accessibility errors leave an operation, as
// Failure: apiDisabled (permission) and cannotComplete (busy, the application did not answer in
// time); every other error reads as a missing attribute, so an element that answers nothing
// resolves to no frame, no caret and the kind its role alone gives. Geometry is in global screen
// points.

#include "app/input/TextFocusAccessibility.h"

#include <array>
#include <functional>
#include <optional>
#include <string_view>

namespace druvel::input {

namespace TextFocusResolver {

enum class Failure : std::uint8_t { permission, busy };

// Thrown by every operation; ends it at once.
struct FailureError {
    Failure failure;
};

// Answers a process's bundle identifier (an application's identity) from the monitor's cache.
using BundleIdentifierLookup = std::function<std::optional<std::string>(std::int32_t pid)>;

inline constexpr std::array<std::string_view, 3> singleLineRoles{"AXTextField", "AXComboBox", "AXSearchField"};
inline constexpr std::array<std::string_view, 4> webContentRoles{"AXWebArea", "AXGroup", "AXStaticText", "AXUnknown"};
// Applications whose text areas always count as multi-line.
inline constexpr std::array<std::string_view, 11> terminalBundleIdentifiers{
    "com.apple.Terminal", "com.googlecode.iterm2",  "dev.warp.Warp-Stable", "dev.warp.Warp",
    "com.mitchellh.ghostty", "net.kovidgoyal.kitty", "org.alacritty",        "io.alacritty",
    "co.zeit.hyper",       "com.github.wez.wezterm", "org.tabby"};

// Fallback caret height without an element frame, and the cap on the frame's height.
inline constexpr double defaultCaretHeight = 17;
inline constexpr double maximumCaretHeight = 24;

std::optional<TextFocusElementRef> focusedElement(TextFocusAccessibility& ax, const BundleIdentifierLookup& lookup);
protocol::TextInputKind kind(TextFocusAccessibility& ax, const BundleIdentifierLookup& lookup,
                             const TextFocusElementRef& element, std::optional<std::int32_t> pid);
std::optional<protocol::DisplayRect> elementFrame(TextFocusAccessibility& ax, const BundleIdentifierLookup& lookup,
                                                  const TextFocusElementRef& element);
std::optional<protocol::DisplayRect> caretFromSelectedRange(TextFocusAccessibility& ax,
                                                            const BundleIdentifierLookup& lookup,
                                                            const TextFocusElementRef& element, double fallbackHeight);
std::optional<protocol::DisplayRect> caretFromTextMarkers(TextFocusAccessibility& ax,
                                                          const BundleIdentifierLookup& lookup,
                                                          const TextFocusElementRef& element,
                                                          const std::optional<protocol::DisplayRect>& frame,
                                                          double fallbackHeight);

// Internal steps, exposed for the monitor and tests.
std::optional<TextFocusAXValue> readAttribute(TextFocusAccessibility& ax, const std::string& attribute,
                                              const TextFocusElementRef& element);
// Absent when undetermined.
std::optional<bool> settableState(TextFocusAccessibility& ax, const TextFocusElementRef& element);
bool isEditable(TextFocusAccessibility& ax, const TextFocusElementRef& element);
std::optional<protocol::DisplayRect> boundsForRange(TextFocusAccessibility& ax, const TextFocusElementRef& element,
                                                    std::int64_t location, std::int64_t length);
bool isUsableRect(const protocol::DisplayRect& rect);
bool approximatelyEqual(const protocol::DisplayRect& a, const protocol::DisplayRect& b, double tolerance = 1.0);

} // namespace TextFocusResolver

} // namespace druvel::input
