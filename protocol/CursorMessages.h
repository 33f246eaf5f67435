#pragma once

#include "platform/Bytes.h"
#include "protocol/CursorRenderMode.h"
#include "protocol/DisplayID.h"
#include "protocol/Geometry.h"
#include "protocol/HostTimestamp.h"
#include "protocol/InputSequence.h"
#include "protocol/MessageHash.h"
#include "protocol/TextInputKind.h"

#include <cstdint>
#include <optional>

namespace druvel::protocol {

class WireWriter;
class WireReader;

// The host's reports of the pointer and of the focused text element.

// Where the cursor is (type 0x0301). 33 payload bytes.
struct CursorPosition {
    DisplayID displayID;
    DisplayPoint location;
    bool isVisible = false;
    // The last client input the host had applied when it took the sample.
    InputSequence lastAppliedInput;
    HostTimestamp hostTime;

    void encode(WireWriter& writer) const;
    static CursorPosition decode(WireReader& reader);

    bool operator==(const CursorPosition&) const = default;
};

// What the cursor looks like (type 0x0302): 37 payload bytes plus the image when one is sent.
struct CursorShape {
    std::uint32_t shapeID = 0;
    // Image size and hot spot, in points.
    DisplaySize size;
    DisplayPoint hotspot;
    // The image as PNG; absent when no image is sent. Present-but-empty is a distinct value.
    std::optional<Bytes> pngData;

    void encode(WireWriter& writer) const;
    static CursorShape decode(WireReader& reader);

    bool operator==(const CursorShape&) const = default;
};

// Who draws the pointer (type 0x0303).
struct CursorMode {
    CursorRenderMode mode = CursorRenderMode::clientDrawn;

    void encode(WireWriter& writer) const;
    static CursorMode decode(WireReader& reader);

    bool operator==(const CursorMode&) const = default;
};

// The focused text element changed (type 0x0304). 8 to 76 payload bytes.
struct TextInputFocus {
    // Counts the host's focus reports.
    std::uint32_t sequence = 0;
    TextInputKind kind = TextInputKind::none;
    std::optional<DisplayID> displayID;
    // Frames in points.
    std::optional<DisplayRect> elementRect;
    std::optional<DisplayRect> caretRect;

    void encode(WireWriter& writer) const;
    static TextInputFocus decode(WireReader& reader);

    bool operator==(const TextInputFocus&) const = default;
};

} // namespace druvel::protocol

template <>
struct std::hash<druvel::protocol::CursorPosition> {
    std::size_t operator()(const druvel::protocol::CursorPosition& m) const noexcept {
        return druvel::protocol::FieldHasher{}
            .add(m.displayID)
            .add(m.location)
            .add(m.isVisible)
            .add(m.lastAppliedInput)
            .add(m.hostTime)
            .value();
    }
};

template <>
struct std::hash<druvel::protocol::CursorShape> {
    std::size_t operator()(const druvel::protocol::CursorShape& m) const noexcept {
        return druvel::protocol::FieldHasher{}.add(m.shapeID).add(m.size).add(m.hotspot).add(m.pngData).value();
    }
};

template <>
struct std::hash<druvel::protocol::CursorMode> {
    std::size_t operator()(const druvel::protocol::CursorMode& m) const noexcept {
        return druvel::protocol::FieldHasher{}.add(m.mode).value();
    }
};

template <>
struct std::hash<druvel::protocol::TextInputFocus> {
    std::size_t operator()(const druvel::protocol::TextInputFocus& m) const noexcept {
        return druvel::protocol::FieldHasher{}
            .add(m.sequence)
            .add(m.kind)
            .add(m.displayID)
            .add(m.elementRect)
            .add(m.caretRect)
            .value();
    }
};
