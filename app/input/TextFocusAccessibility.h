#pragma once

#include "app/input/TextFocusAXError.h"
#include "app/input/TextFocusTypes.h"

#include <cstdint>
#include <optional>
#include <string>

namespace druvel::input {

// Reads and writes accessibility attributes by their names ("AXRole", "AXPosition", ...), every
// platform value and error turned into TextFocusAXValue and TextFocusAXError. Called only from the
// text-focus monitor's queue; a call may block for up to the messaging timeout.
class TextFocusAccessibility {
public:
    virtual ~TextFocusAccessibility() = default;

    // The element standing for the whole system (its "AXFocusedUIElement" is the focused element).
    virtual TextFocusElementRef systemWideElement() = 0;
    // The application element of a process; no check that the process exists.
    virtual TextFocusElementRef applicationElement(std::int32_t pid) = 0;
    // Throw TextFocusAXError.
    virtual TextFocusAXValue copyAttribute(const std::string& attribute, const TextFocusElementRef& element) = 0;
    virtual TextFocusAXValue copyParameterizedAttribute(const std::string& attribute, const TextFocusAXValue& parameter,
                                                        const TextFocusElementRef& element) = 0;
    virtual bool isAttributeSettable(const std::string& attribute, const TextFocusElementRef& element) = 0;
    virtual void setAttribute(const std::string& attribute, bool value, const TextFocusElementRef& element) = 0;
    // Absent when it cannot be read or is not positive.
    virtual std::optional<std::int32_t> processIdentifier(const TextFocusElementRef& element) = 0;
    virtual bool isProcessTrusted() = 0;
    virtual std::optional<std::int32_t> frontmostApplicationPID() = 0;
    virtual std::optional<std::string> bundleIdentifier(std::int32_t pid) = 0;
};

} // namespace druvel::input
