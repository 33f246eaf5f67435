#pragma once

#include "protocol/ClientTimestamp.h"
#include "protocol/DisplayID.h"
#include "protocol/Geometry.h"
#include "protocol/InputSequence.h"
#include "protocol/KeyModifiers.h"
#include "protocol/MacKeyCode.h"
#include "protocol/MomentumPhase.h"
#include "protocol/MouseButton.h"
#include "protocol/MouseButtons.h"
#include "protocol/ScrollPhase.h"
#include "protocol/SystemAction.h"
#include "protocol/ValueHash.h"
#include "protocol/WireReader.h"
#include "protocol/WireWriter.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace druvel::protocol {

// The client's input events. Every event starts with the client's InputSequence, so the host can
// report which event it applied last. Pointer positions are points of the display named by
// displayID. Each record's encode/decode handles its payload only; the two-byte type code in front
// of it (typeCode) is the message codec's business.

// The pointer moved (0x0201), 35 payload bytes.
struct PointerMotion {
    static constexpr std::uint16_t typeCode = 0x0201;

    InputSequence sequence;
    DisplayID displayID;
    DisplayPoint location;
    MouseButtons buttons;    // held during the move
    KeyModifiers modifiers;  // held during the move
    ClientTimestamp clientTime;

    void encode(WireWriter& writer) const;
    static PointerMotion decode(WireReader& reader);

    bool operator==(const PointerMotion&) const = default;
};

// A button was pressed or released (0x0202), 37 payload bytes.
struct PointerButton {
    static constexpr std::uint16_t typeCode = 0x0202;

    InputSequence sequence;
    DisplayID displayID;
    DisplayPoint location;
    MouseButton button = MouseButton::left;
    bool isDown = false;
    std::uint8_t clickCount = 0;  // 1 for a single click, 2 for a double click ...
    KeyModifiers modifiers;
    ClientTimestamp clientTime;

    void encode(WireWriter& writer) const;
    static PointerButton decode(WireReader& reader);

    bool operator==(const PointerButton&) const = default;
};

// A scroll step of a wheel or trackpad gesture (0x0203), 52 payload bytes.
struct ScrollEvent {
    static constexpr std::uint16_t typeCode = 0x0203;

    InputSequence sequence;
    DisplayID displayID;
    DisplayPoint location;
    double deltaX = 0;
    double deltaY = 0;
    ScrollPhase phase = ScrollPhase::none;
    MomentumPhase momentumPhase = MomentumPhase::none;
    KeyModifiers modifiers;
    ClientTimestamp clientTime;

    void encode(WireWriter& writer) const;
    static ScrollEvent decode(WireReader& reader);

    bool operator==(const ScrollEvent&) const = default;
};

// A key went down or up (0x0204), 18 payload bytes.
struct KeyEvent {
    static constexpr std::uint16_t typeCode = 0x0204;

    InputSequence sequence;
    MacKeyCode keyCode;
    bool isDown = false;
    bool isRepeat = false;  // an automatic repeat of a held key
    KeyModifiers modifiers;
    ClientTimestamp clientTime;

    void encode(WireWriter& writer) const;
    static KeyEvent decode(WireReader& reader);

    bool operator==(const KeyEvent&) const = default;
};

// Text to type (0x0205): 12 payload bytes plus the string of at most 65,536 UTF-8 bytes.
struct TextInput {
    static constexpr std::uint16_t typeCode = 0x0205;

    InputSequence sequence;
    std::string text;
    ClientTimestamp clientTime;

    void encode(WireWriter& writer) const;
    static TextInput decode(WireReader& reader);

    bool operator==(const TextInput&) const = default;
};

// A system action such as Mission Control or the application switcher (0x0206), 5 payload bytes.
struct SystemActionEvent {
    static constexpr std::uint16_t typeCode = 0x0206;

    InputSequence sequence;
    SystemAction action = SystemAction::missionControl;

    void encode(WireWriter& writer) const;
    static SystemActionEvent decode(WireReader& reader);

    bool operator==(const SystemActionEvent&) const = default;
};

// Asks the host to release every key and button it holds (0x0207), 4 payload bytes.
struct ReleaseAllInput {
    static constexpr std::uint16_t typeCode = 0x0207;

    InputSequence sequence;

    void encode(WireWriter& writer) const;
    static ReleaseAllInput decode(WireReader& reader);

    bool operator==(const ReleaseAllInput&) const = default;
};

// One input event; the alternatives are in the order of the kinds pointerMotion, pointerButton,
// scroll, key, text, systemAction, releaseAll.
using InputEvent =
    std::variant<PointerMotion, PointerButton, ScrollEvent, KeyEvent, TextInput, SystemActionEvent, ReleaseAllInput>;

// The sequence number every event carries.
InputSequence sequence(const InputEvent& event);

// The type code of the event's kind, 0x0201 ... 0x0207.
std::uint16_t typeCode(const InputEvent& event);

// Writes the event's payload (not its type code).
void encodeInputEvent(const InputEvent& event, WireWriter& writer);

// Reads the payload of the kind that `code` names; absent when `code` is no input kind, in which
// case nothing is read.
std::optional<InputEvent> decodeInputEvent(std::uint16_t code, WireReader& reader);

} // namespace druvel::protocol

template <>
struct std::hash<druvel::protocol::PointerMotion> {
    std::size_t operator()(const druvel::protocol::PointerMotion& e) const noexcept {
        using namespace druvel::protocol;
        std::size_t seed = std::hash<InputSequence>{}(e.sequence);
        hashCombine(seed, std::hash<DisplayID>{}(e.displayID));
        hashCombine(seed, std::hash<DisplayPoint>{}(e.location));
        hashCombine(seed, std::hash<MouseButtons>{}(e.buttons));
        hashCombine(seed, std::hash<KeyModifiers>{}(e.modifiers));
        hashCombine(seed, std::hash<ClientTimestamp>{}(e.clientTime));
        return seed;
    }
};

template <>
struct std::hash<druvel::protocol::PointerButton> {
    std::size_t operator()(const druvel::protocol::PointerButton& e) const noexcept {
        using namespace druvel::protocol;
        std::size_t seed = std::hash<InputSequence>{}(e.sequence);
        hashCombine(seed, std::hash<DisplayID>{}(e.displayID));
        hashCombine(seed, std::hash<DisplayPoint>{}(e.location));
        hashCombine(seed, std::hash<MouseButton>{}(e.button));
        hashCombine(seed, std::hash<bool>{}(e.isDown));
        hashCombine(seed, std::hash<std::uint8_t>{}(e.clickCount));
        hashCombine(seed, std::hash<KeyModifiers>{}(e.modifiers));
        hashCombine(seed, std::hash<ClientTimestamp>{}(e.clientTime));
        return seed;
    }
};

template <>
struct std::hash<druvel::protocol::ScrollEvent> {
    std::size_t operator()(const druvel::protocol::ScrollEvent& e) const noexcept {
        using namespace druvel::protocol;
        std::size_t seed = std::hash<InputSequence>{}(e.sequence);
        hashCombine(seed, std::hash<DisplayID>{}(e.displayID));
        hashCombine(seed, std::hash<DisplayPoint>{}(e.location));
        hashCombine(seed, hashDouble(e.deltaX));
        hashCombine(seed, hashDouble(e.deltaY));
        hashCombine(seed, std::hash<ScrollPhase>{}(e.phase));
        hashCombine(seed, std::hash<MomentumPhase>{}(e.momentumPhase));
        hashCombine(seed, std::hash<KeyModifiers>{}(e.modifiers));
        hashCombine(seed, std::hash<ClientTimestamp>{}(e.clientTime));
        return seed;
    }
};

template <>
struct std::hash<druvel::protocol::KeyEvent> {
    std::size_t operator()(const druvel::protocol::KeyEvent& e) const noexcept {
        using namespace druvel::protocol;
        std::size_t seed = std::hash<InputSequence>{}(e.sequence);
        hashCombine(seed, std::hash<MacKeyCode>{}(e.keyCode));
        hashCombine(seed, std::hash<bool>{}(e.isDown));
        hashCombine(seed, std::hash<bool>{}(e.isRepeat));
        hashCombine(seed, std::hash<KeyModifiers>{}(e.modifiers));
        hashCombine(seed, std::hash<ClientTimestamp>{}(e.clientTime));
        return seed;
    }
};

template <>
struct std::hash<druvel::protocol::TextInput> {
    std::size_t operator()(const druvel::protocol::TextInput& e) const noexcept {
        using namespace druvel::protocol;
        std::size_t seed = std::hash<InputSequence>{}(e.sequence);
        hashCombine(seed, hashText(e.text));
        hashCombine(seed, std::hash<ClientTimestamp>{}(e.clientTime));
        return seed;
    }
};

template <>
struct std::hash<druvel::protocol::SystemActionEvent> {
    std::size_t operator()(const druvel::protocol::SystemActionEvent& e) const noexcept {
        using namespace druvel::protocol;
        std::size_t seed = std::hash<InputSequence>{}(e.sequence);
        hashCombine(seed, std::hash<SystemAction>{}(e.action));
        return seed;
    }
};

template <>
struct std::hash<druvel::protocol::ReleaseAllInput> {
    std::size_t operator()(const druvel::protocol::ReleaseAllInput& e) const noexcept {
        return std::hash<druvel::protocol::InputSequence>{}(e.sequence);
    }
};
