#pragma once

#include "protocol/Geometry.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>

namespace druvel::input {

// The kinds of synthetic event the engine posts, numbered as the desktop event model of the client's
// platform numbers them (the client and the engine's tables speak in these numbers).
enum class SyntheticEventType : std::uint32_t {
    leftMouseDown = 1,
    leftMouseUp = 2,
    rightMouseDown = 3,
    rightMouseUp = 4,
    mouseMoved = 5,
    leftMouseDragged = 6,
    rightMouseDragged = 7,
    keyDown = 10,
    keyUp = 11,
    flagsChanged = 12,
    scrollWheel = 22,
    otherMouseDown = 25,
    otherMouseUp = 26,
    otherMouseDragged = 27,
};

// Numbers of the integer and floating-point fields an event can carry.
namespace EventField {
inline constexpr std::uint32_t mouseClickState = 1;        // integer
inline constexpr std::uint32_t mousePressure = 2;          // floating point, 0.0 ... 1.0
inline constexpr std::uint32_t mouseDeltaX = 4;            // integer, points
inline constexpr std::uint32_t mouseDeltaY = 5;            // integer, points
inline constexpr std::uint32_t keyboardAutorepeat = 8;     // integer, 0 or 1
inline constexpr std::uint32_t sourceUserData = 42;        // integer, the injected-event tag
inline constexpr std::uint32_t scrollIsContinuous = 88;    // integer
inline constexpr std::uint32_t scrollFixedPtDeltaAxis1 = 93; // floating point
inline constexpr std::uint32_t scrollFixedPtDeltaAxis2 = 94; // floating point
inline constexpr std::uint32_t scrollPointDeltaAxis1 = 96; // integer
inline constexpr std::uint32_t scrollPointDeltaAxis2 = 97; // integer
inline constexpr std::uint32_t scrollPhase = 99;           // integer
inline constexpr std::uint32_t scrollMomentumPhase = 123;  // integer
} // namespace EventField

// Units of a scroll-wheel event's deltas.
enum class ScrollEventUnit : std::uint32_t { pixel = 0, line = 1 };

// One synthetic input event: a plain value built by the engine and handed to an event poster,
// which turns it into requests of the window system. Copying it is how a cached keyboard template
// is reused. Locations are points of the global display space (origin at the top-left corner of
// the main display, y downwards).
struct SyntheticEvent {
    SyntheticEventType type = SyntheticEventType::mouseMoved;
    protocol::DisplayPoint location;
    std::uint32_t mouseButton = 0; // 0 left, 1 right, 2 middle (other)
    std::uint16_t keyCode = 0;     // the Mac virtual key code of a keyboard event
    std::uint32_t keysym = 0;      // a key of the desktop's own bindings, by X keysym (keyCode unused); 0: none
    std::uint64_t flags = 0;       // exact modifier flag word, set when posted
    std::map<std::uint32_t, std::int64_t> integerFields;
    std::map<std::uint32_t, double> doubleFields;
    std::u16string unicodeString;  // text typed by a keyboard event, UTF-16
    ScrollEventUnit scrollUnit = ScrollEventUnit::pixel;
    std::uint32_t wheelCount = 0;
    std::array<std::int32_t, 3> wheelDeltas{};

    std::int64_t integerField(std::uint32_t field) const {
        const auto found = integerFields.find(field);
        return found == integerFields.end() ? 0 : found->second;
    }
    double doubleField(std::uint32_t field) const {
        const auto found = doubleFields.find(field);
        return found == doubleFields.end() ? 0.0 : found->second;
    }

    bool operator==(const SyntheticEvent&) const = default;
};

} // namespace druvel::input
