#pragma once

#include "protocol/CursorMessages.h"
#include "transport/HashCombine.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <utility>
#include <variant>

namespace druvel::hostcore {

// Whether the cursor monitor can read the images of the system cursor.
enum class CursorShapeAvailability : std::uint8_t {
    available = 0,
    unavailable = 1,
};

// What a cursor monitor reports.
struct CursorUpdate {
    // The pointer's display, location, visibility, last applied input and host time.
    struct Position {
        protocol::CursorPosition position;
        bool operator==(const Position&) const = default;
    };
    // Shape identifier, size, hotspot and PNG image.
    struct Shape {
        protocol::CursorShape shape;
        bool operator==(const Shape&) const = default;
    };
    // Cursor images became readable or unreadable.
    struct ShapeAvailability {
        CursorShapeAvailability availability = CursorShapeAvailability::available;
        bool operator==(const ShapeAvailability&) const = default;
    };

    using Value = std::variant<Position, Shape, ShapeAvailability>;
    Value value;

    static CursorUpdate position(protocol::CursorPosition p) { return {Position{std::move(p)}}; }
    static CursorUpdate shape(protocol::CursorShape s) { return {Shape{std::move(s)}}; }
    static CursorUpdate shapeAvailability(CursorShapeAvailability a) { return {ShapeAvailability{a}}; }

    template <typename Case>
    bool is() const {
        return std::holds_alternative<Case>(value);
    }

    bool operator==(const CursorUpdate&) const = default;
};

} // namespace druvel::hostcore

template <>
struct std::hash<druvel::hostcore::CursorUpdate> {
    std::size_t operator()(const druvel::hostcore::CursorUpdate& u) const noexcept {
        using U = druvel::hostcore::CursorUpdate;
        using druvel::transport::hashFields;
        return std::visit(
            [&](const auto& c) -> std::size_t {
                using C = std::decay_t<decltype(c)>;
                if constexpr (std::is_same_v<C, U::Position>) {
                    return hashFields(u.value.index(), c.position);
                } else if constexpr (std::is_same_v<C, U::Shape>) {
                    return hashFields(u.value.index(), c.shape);
                } else {
                    return hashFields(u.value.index(), c.availability);
                }
            },
            u.value);
    }
};
