#include "app/input/TextFocusResolver.h"

#include <algorithm>
#include <cmath>

namespace druvel::input::TextFocusResolver {

using protocol::DisplayRect;
using protocol::TextInputKind;

namespace {

[[noreturn]] void raise(const TextFocusAXError& error) {
    throw FailureError{error.errorCase() == TextFocusAXError::Case::apiDisabled ? Failure::permission : Failure::busy};
}

bool passesThrough(const TextFocusAXError& error) {
    return error.errorCase() == TextFocusAXError::Case::apiDisabled ||
           error.errorCase() == TextFocusAXError::Case::cannotComplete;
}

template <typename List>
bool contains(const List& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

std::optional<TextFocusAXValue> readParameterized(TextFocusAccessibility& ax, const std::string& attribute,
                                                  const TextFocusAXValue& parameter,
                                                  const TextFocusElementRef& element) {
    try {
        return ax.copyParameterizedAttribute(attribute, parameter, element);
    } catch (const TextFocusAXError& error) {
        if (passesThrough(error)) {
            raise(error);
        }
        return std::nullopt;
    }
}

double heightOr(double height, double fallback) { return height > 0 ? height : fallback; }

} // namespace

std::optional<TextFocusAXValue> readAttribute(TextFocusAccessibility& ax, const std::string& attribute,
                                              const TextFocusElementRef& element) {
    try {
        return ax.copyAttribute(attribute, element);
    } catch (const TextFocusAXError& error) {
        if (passesThrough(error)) {
            raise(error);
        }
        return std::nullopt;
    }
}

std::optional<bool> settableState(TextFocusAccessibility& ax, const TextFocusElementRef& element) {
    try {
        return ax.isAttributeSettable("AXValue", element);
    } catch (const TextFocusAXError& error) {
        if (passesThrough(error)) {
            raise(error);
        }
        return std::nullopt;
    }
}

bool isEditable(TextFocusAccessibility& ax, const TextFocusElementRef& element) {
    if (const auto editable = readAttribute(ax, "AXEditable", element)) {
        if (const auto* b = editable->as<TextFocusAXValue::Bool>(); b && b->value) {
            return true;
        }
    }
    const auto ancestor = readAttribute(ax, "AXEditableAncestor", element);
    return ancestor && ancestor->as<TextFocusAXValue::Element>() != nullptr;
}

std::optional<TextFocusElementRef> focusedElement(TextFocusAccessibility& ax, const BundleIdentifierLookup&) {
    if (const auto value = readAttribute(ax, "AXFocusedUIElement", ax.systemWideElement())) {
        if (const auto* e = value->as<TextFocusAXValue::Element>()) {
            return e->value;
        }
    }
    const auto pid = ax.frontmostApplicationPID();
    if (!pid) {
        return std::nullopt;
    }
    if (const auto value = readAttribute(ax, "AXFocusedUIElement", ax.applicationElement(*pid))) {
        if (const auto* e = value->as<TextFocusAXValue::Element>()) {
            return e->value;
        }
    }
    return std::nullopt;
}

TextInputKind kind(TextFocusAccessibility& ax, const BundleIdentifierLookup& lookup, const TextFocusElementRef& element,
                   std::optional<std::int32_t> pid) {
    std::string role;
    if (const auto value = readAttribute(ax, "AXRole", element)) {
        if (const auto* s = value->as<TextFocusAXValue::String>()) {
            role = s->value;
        }
    }
    std::optional<std::string> subrole;
    if (const auto value = readAttribute(ax, "AXSubrole", element)) {
        if (const auto* s = value->as<TextFocusAXValue::String>()) {
            subrole = s->value;
        }
    }

    if (subrole == "AXSecureTextField" || role == "AXSecureTextField") {
        return TextInputKind::secure;
    }
    if (contains(singleLineRoles, role) || subrole == "AXSearchField") {
        return settableState(ax, element) == false ? TextInputKind::none : TextInputKind::singleLine;
    }
    if (role == "AXTextArea") {
        if (pid && lookup) {
            if (const auto bundle = lookup(*pid); bundle && contains(terminalBundleIdentifiers, *bundle)) {
                return TextInputKind::multiLine;
            }
        }
        if (settableState(ax, element) != false) {
            return TextInputKind::multiLine;
        }
        return isEditable(ax, element) ? TextInputKind::multiLine : TextInputKind::none;
    }
    if (contains(webContentRoles, role)) {
        if (isEditable(ax, element)) {
            return TextInputKind::multiLine;
        }
        return settableState(ax, element) == true ? TextInputKind::multiLine : TextInputKind::none;
    }
    return TextInputKind::none;
}

std::optional<DisplayRect> elementFrame(TextFocusAccessibility& ax, const BundleIdentifierLookup&,
                                        const TextFocusElementRef& element) {
    const auto position = readAttribute(ax, "AXPosition", element);
    const auto* point = position ? position->as<TextFocusAXValue::Point>() : nullptr;
    if (!point) {
        return std::nullopt;
    }
    const auto size = readAttribute(ax, "AXSize", element);
    const auto* extent = size ? size->as<TextFocusAXValue::Size>() : nullptr;
    if (!extent) {
        return std::nullopt;
    }
    const DisplayRect frame{point->value, extent->value};
    if (!std::isfinite(frame.origin.x) || !std::isfinite(frame.origin.y) || !std::isfinite(frame.size.width) ||
        !std::isfinite(frame.size.height) || !(frame.size.width > 0) || !(frame.size.height > 0)) {
        return std::nullopt;
    }
    return frame;
}

bool isUsableRect(const DisplayRect& r) {
    return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width) &&
           std::isfinite(r.size.height) && r.size.width >= 0 && r.size.height >= 0 &&
           (r.size.width > 0 || r.size.height > 0);
}

bool approximatelyEqual(const DisplayRect& a, const DisplayRect& b, double tolerance) {
    return std::abs(a.origin.x - b.origin.x) <= tolerance && std::abs(a.origin.y - b.origin.y) <= tolerance &&
           std::abs(a.size.width - b.size.width) <= tolerance && std::abs(a.size.height - b.size.height) <= tolerance;
}

std::optional<DisplayRect> boundsForRange(TextFocusAccessibility& ax, const TextFocusElementRef& element,
                                          std::int64_t location, std::int64_t length) {
    const auto value =
        readParameterized(ax, "AXBoundsForRange", TextFocusAXValue{TextFocusAXValue::Range{location, length}}, element);
    const auto* rect = value ? value->as<TextFocusAXValue::Rect>() : nullptr;
    if (!rect || !isUsableRect(rect->value)) {
        return std::nullopt;
    }
    return rect->value;
}

std::optional<DisplayRect> caretFromSelectedRange(TextFocusAccessibility& ax, const BundleIdentifierLookup&,
                                                  const TextFocusElementRef& element, double fallbackHeight) {
    const auto value = readAttribute(ax, "AXSelectedTextRange", element);
    const auto* range = value ? value->as<TextFocusAXValue::Range>() : nullptr;
    if (!range) {
        return std::nullopt;
    }
    const std::int64_t location = range->location;
    const std::int64_t start = std::max<std::int64_t>(0, location);
    if (const auto r = boundsForRange(ax, element, start, 0)) {
        return DisplayRect{r->origin, {r->size.width < 1 ? 2 : r->size.width, heightOr(r->size.height, fallbackHeight)}};
    }
    if (const auto r = boundsForRange(ax, element, start, 1)) {
        return DisplayRect{r->origin, {2, heightOr(r->size.height, fallbackHeight)}};
    }
    if (location <= 0) {
        return std::nullopt;
    }
    if (const auto r = boundsForRange(ax, element, start - 1, 1)) {
        // The caret sits after the previous character.
        return DisplayRect{{r->origin.x + r->size.width, r->origin.y}, {2, heightOr(r->size.height, fallbackHeight)}};
    }
    return std::nullopt;
}

std::optional<DisplayRect> caretFromTextMarkers(TextFocusAccessibility& ax, const BundleIdentifierLookup&,
                                                const TextFocusElementRef& element,
                                                const std::optional<DisplayRect>& frame, double fallbackHeight) {
    const auto markers = readAttribute(ax, "AXSelectedTextMarkerRange", element);
    if (!markers || !markers->as<TextFocusAXValue::Opaque>()) {
        return std::nullopt;
    }
    const auto value = readParameterized(ax, "AXBoundsForTextMarkerRange", *markers, element);
    const auto* rect = value ? value->as<TextFocusAXValue::Rect>() : nullptr;
    if (!rect || !isUsableRect(rect->value)) {
        return std::nullopt;
    }
    const DisplayRect& r = rect->value;
    // Bounds equal to the field describe the whole field rather than a selection.
    if (frame && approximatelyEqual(r, *frame)) {
        return std::nullopt;
    }
    double height = heightOr(r.size.height, fallbackHeight);
    if (r.size.width >= 1) {
        height = std::min(height, std::max(defaultCaretHeight, fallbackHeight));
    }
    return DisplayRect{r.origin, {2, height}};
}

} // namespace druvel::input::TextFocusResolver
