#pragma once

// Accessibility attributes read through AT-SPI2, under the attribute names the text-focus
// resolver asks for:
//
//   "AXFocusedUIElement"   the focused element (desktop: the whole system; application: its own)
//   "AXRole", "AXSubrole"  entry → "AXTextField"; password text → "AXTextField" with subrole
//                          "AXSecureTextField"; text or entry with the multi-line state and
//                          terminal → "AXTextArea"; combo box → "AXComboBox"; documents →
//                          "AXWebArea"; paragraph, section and panel → "AXGroup"; label and
//                          static → "AXStaticText"; unknown → "AXUnknown"
//   "AXEditable", "AXEditableAncestor", settable "AXValue"   the editable state
//   "AXPosition", "AXSize"  component extents in screen coordinates
//   "AXSelectedTextRange"   the caret offset (length 0)
//   "AXBoundsForRange"      character extents (a zero-width insertion point for length 0) or
//                           range extents, in screen coordinates
//   "AXWindow"              the top-level window holding the element
//
// Everything else is unsupported. A wrapper that holds no AT-SPI element fails with
// invalidElement and a parameter that is not a point, size, rectangle, range or opaque value with
// unsupported, in both cases before any bus call. Without a connection every call fails with
// apiDisabled; a call the application does not answer within the timeout with cannotComplete.

#include "app/input/AtspiConnection.h"
#include "app/input/TextFocusAccessibility.h"

#include <memory>
#include <string_view>

namespace druvel::input {

// What a failed libatspi call left behind, as an accessibility error: no error at all or one
// without a text (the call timed out and returned nothing) and a missing reply are cannotComplete; an unknown
// object is invalidElement; an unknown method or interface is unsupported; anything else is
// failure with the error's code.
TextFocusAXError textFocusErrorFromAtspi(bool hasError, std::string_view message, std::int32_t code);

class AtspiTextFocusAccessibility final : public TextFocusAccessibility {
public:
    // `connection` absent: the accessibility bus could not be reached.
    explicit AtspiTextFocusAccessibility(std::shared_ptr<AtspiConnection> connection);

    TextFocusElementRef systemWideElement() override;
    TextFocusElementRef applicationElement(std::int32_t pid) override;
    TextFocusAXValue copyAttribute(const std::string& attribute, const TextFocusElementRef& element) override;
    TextFocusAXValue copyParameterizedAttribute(const std::string& attribute, const TextFocusAXValue& parameter,
                                                const TextFocusElementRef& element) override;
    bool isAttributeSettable(const std::string& attribute, const TextFocusElementRef& element) override;
    void setAttribute(const std::string& attribute, bool value, const TextFocusElementRef& element) override;
    std::optional<std::int32_t> processIdentifier(const TextFocusElementRef& element) override;
    bool isProcessTrusted() override;
    std::optional<std::int32_t> frontmostApplicationPID() override;
    std::optional<std::string> bundleIdentifier(std::int32_t pid) override;

private:
    const AtspiElement& element(const TextFocusElementRef& ref) const;
    AtspiConnection& connection() const;

    std::shared_ptr<AtspiConnection> connection_;
};

} // namespace druvel::input
