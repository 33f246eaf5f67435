#pragma once

#include "protocol/WireReader.h"
#include "protocol/WireWriter.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace druvel::protocol {

// A macOS virtual key code: the hardware-independent number of a key on the Mac keyboard. Every
// value is allowed; the named codes are the keys the host's own code refers to.
struct MacKeyCode {
    std::uint16_t rawValue = 0;

    static const MacKeyCode returnKey;
    static const MacKeyCode tab;
    static const MacKeyCode space;
    static const MacKeyCode deleteKey; // "delete" is a C++ keyword
    static const MacKeyCode escape;
    static const MacKeyCode rightCommand;
    static const MacKeyCode command;
    static const MacKeyCode shift;
    static const MacKeyCode capsLock;
    static const MacKeyCode option;
    static const MacKeyCode control;
    static const MacKeyCode rightShift;
    static const MacKeyCode rightOption;
    static const MacKeyCode rightControl;
    static const MacKeyCode function;
    static const MacKeyCode home;
    static const MacKeyCode pageUp;
    static const MacKeyCode forwardDelete;
    static const MacKeyCode end;
    static const MacKeyCode pageDown;
    static const MacKeyCode leftArrow;
    static const MacKeyCode rightArrow;
    static const MacKeyCode downArrow;
    static const MacKeyCode upArrow;

    // Binary form: the raw value as a little-endian uint16.
    void encode(WireWriter& writer) const { writer.writeU16(rawValue); }
    static MacKeyCode decode(WireReader& reader) { return MacKeyCode{reader.readU16()}; }

    constexpr bool operator==(const MacKeyCode&) const = default;
};

inline constexpr MacKeyCode MacKeyCode::returnKey{0x24};
inline constexpr MacKeyCode MacKeyCode::tab{0x30};
inline constexpr MacKeyCode MacKeyCode::space{0x31};
inline constexpr MacKeyCode MacKeyCode::deleteKey{0x33};
inline constexpr MacKeyCode MacKeyCode::escape{0x35};
inline constexpr MacKeyCode MacKeyCode::rightCommand{0x36};
inline constexpr MacKeyCode MacKeyCode::command{0x37};
inline constexpr MacKeyCode MacKeyCode::shift{0x38};
inline constexpr MacKeyCode MacKeyCode::capsLock{0x39};
inline constexpr MacKeyCode MacKeyCode::option{0x3A};
inline constexpr MacKeyCode MacKeyCode::control{0x3B};
inline constexpr MacKeyCode MacKeyCode::rightShift{0x3C};
inline constexpr MacKeyCode MacKeyCode::rightOption{0x3D};
inline constexpr MacKeyCode MacKeyCode::rightControl{0x3E};
inline constexpr MacKeyCode MacKeyCode::function{0x3F};
inline constexpr MacKeyCode MacKeyCode::home{0x73};
inline constexpr MacKeyCode MacKeyCode::pageUp{0x74};
inline constexpr MacKeyCode MacKeyCode::forwardDelete{0x75};
inline constexpr MacKeyCode MacKeyCode::end{0x77};
inline constexpr MacKeyCode MacKeyCode::pageDown{0x79};
inline constexpr MacKeyCode MacKeyCode::leftArrow{0x7B};
inline constexpr MacKeyCode MacKeyCode::rightArrow{0x7C};
inline constexpr MacKeyCode MacKeyCode::downArrow{0x7D};
inline constexpr MacKeyCode MacKeyCode::upArrow{0x7E};

} // namespace druvel::protocol

template <>
struct std::hash<druvel::protocol::MacKeyCode> {
    std::size_t operator()(const druvel::protocol::MacKeyCode& value) const noexcept {
        return std::hash<std::uint16_t>{}(value.rawValue);
    }
};
