#pragma once

// The values shared by the accessibility layer, the text-focus resolver and the monitor. Geometry
// is in global screen points (origin at the top-left corner of the screen, y growing downwards).

#include "protocol/DisplayID.h"
#include "protocol/Geometry.h"
#include "protocol/TextInputKind.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace druvel::input {

// An object of the accessibility platform (an element, a text-marker range, ...), compared and
// hashed as the platform compares them.
class TextFocusPlatformObject {
public:
    virtual ~TextFocusPlatformObject() = default;
    virtual bool isEqual(const TextFocusPlatformObject& other) const = 0;
    virtual std::size_t hashValue() const = 0;
};

namespace detail {
inline bool samePlatformObject(const std::shared_ptr<const TextFocusPlatformObject>& a,
                               const std::shared_ptr<const TextFocusPlatformObject>& b) {
    if (a == b) {
        return true;
    }
    return a && b && a->isEqual(*b);
}
} // namespace detail

// One accessibility element. Which objects count as elements is the accessibility service's
// business: it refuses any other object with invalidElement.
struct TextFocusElementRef {
    std::shared_ptr<const TextFocusPlatformObject> raw;

    bool operator==(const TextFocusElementRef& other) const { return detail::samePlatformObject(raw, other.raw); }
};

// Any other platform object, kept by reference.
struct TextFocusOpaqueValue {
    std::shared_ptr<const TextFocusPlatformObject> object;

    bool operator==(const TextFocusOpaqueValue& other) const {
        return detail::samePlatformObject(object, other.object);
    }
};

// An attribute's value as the platform gave it.
struct TextFocusAXValue {
    struct String {
        std::string value;
        bool operator==(const String&) const = default;
    };
    struct Bool {
        bool value = false;
        bool operator==(const Bool&) const = default;
    };
    struct Number {
        double value = 0;
        bool operator==(const Number&) const = default;
    };
    struct Point {
        protocol::DisplayPoint value;
        bool operator==(const Point&) const = default;
    };
    struct Size {
        protocol::DisplaySize value;
        bool operator==(const Size&) const = default;
    };
    struct Rect {
        protocol::DisplayRect value;
        bool operator==(const Rect&) const = default;
    };
    struct Range {
        std::int64_t location = 0;
        std::int64_t length = 0;
        bool operator==(const Range&) const = default;
    };
    struct Element {
        TextFocusElementRef value;
        bool operator==(const Element&) const = default;
    };
    struct Opaque {
        TextFocusOpaqueValue value;
        bool operator==(const Opaque&) const = default;
    };
    // A platform value of a type none of the above describes.
    struct Other {
        bool operator==(const Other&) const = default;
    };

    using Value = std::variant<String, Bool, Number, Point, Size, Rect, Range, Element, Opaque, Other>;
    Value value;

    template <typename Case>
    const Case* as() const {
        return std::get_if<Case>(&value);
    }

    bool operator==(const TextFocusAXValue&) const = default;
};

// What the event source should watch: an application, and optionally its focused text element
// and that element's window.
struct TextFocusObservationTarget {
    std::int32_t pid = 0;
    TextFocusElementRef application;
    std::optional<TextFocusElementRef> focusedElement;
    std::optional<TextFocusElementRef> window;

    bool operator==(const TextFocusObservationTarget&) const = default;
};

// A change the event source saw.
struct TextFocusEvent {
    // An accessibility notification of the watched application fired.
    struct Accessibility {
        std::string notification;
        bool operator==(const Accessibility&) const = default;
    };
    // Another application became active.
    struct ApplicationActivated {
        bool operator==(const ApplicationActivated&) const = default;
    };

    using Value = std::variant<Accessibility, ApplicationActivated>;
    Value value;

    bool operator==(const TextFocusEvent&) const = default;
};

// What the monitor last reported. Rectangles are relative to the display's top-left corner and
// compare by exact equality of their four numbers.
struct TextFocusContent {
    protocol::TextInputKind kind = protocol::TextInputKind::none;
    std::optional<protocol::DisplayID> displayID;
    std::optional<protocol::DisplayRect> elementRect;
    std::optional<protocol::DisplayRect> caretRect;

    bool operator==(const TextFocusContent&) const = default;
};

} // namespace druvel::input

template <>
struct std::hash<druvel::input::TextFocusElementRef> {
    std::size_t operator()(const druvel::input::TextFocusElementRef& e) const noexcept {
        return e.raw ? e.raw->hashValue() : 0;
    }
};
