#pragma once

#include "protocol/DisplayID.h"
#include "protocol/Geometry.h"
#include "protocol/UUID.h"
#include "protocol/ValueHash.h"
#include "protocol/WireReader.h"
#include "protocol/WireWriter.h"

#include <cstddef>
#include <functional>
#include <string>

namespace druvel::protocol {

// One display of the host as the client sees it. Floating-point fields compare as numbers.
struct DisplayInfo {
    DisplayID id;                   // the system's identifier, valid while the display is attached
    UUID uuid;                      // persistent across reconnections and restarts
    std::string name;               // user-visible name
    DisplaySize size;               // extent in points
    PixelSize pixelSize;            // extent in physical pixels
    double backingScale = 0;        // pixels per point
    double refreshRate = 0;         // refreshes per second
    bool isMain = false;            // whether this is the main display
    DisplayPoint arrangementOrigin; // top-left corner in the global display space

    // Binary form, fields in declaration order: uint32 id, uuid, string name (field "DisplayInfo.name"),
    // float64 width and height, int32 pixel width and height, float64 backingScale, float64
    // refreshRate, bool isMain, float64 x and y of the origin: 77 bytes plus the name and its length.
    void encode(WireWriter& writer) const;
    static DisplayInfo decode(WireReader& reader);

    bool operator==(const DisplayInfo&) const = default;
};

} // namespace druvel::protocol

template <>
struct std::hash<druvel::protocol::DisplayInfo> {
    std::size_t operator()(const druvel::protocol::DisplayInfo& d) const noexcept {
        using namespace druvel::protocol;
        std::size_t seed = std::hash<DisplayID>{}(d.id);
        hashCombine(seed, std::hash<UUID>{}(d.uuid));
        hashCombine(seed, hashText(d.name));
        hashCombine(seed, std::hash<DisplaySize>{}(d.size));
        hashCombine(seed, std::hash<PixelSize>{}(d.pixelSize));
        hashCombine(seed, hashDouble(d.backingScale));
        hashCombine(seed, hashDouble(d.refreshRate));
        hashCombine(seed, std::hash<bool>{}(d.isMain));
        hashCombine(seed, std::hash<DisplayPoint>{}(d.arrangementOrigin));
        return seed;
    }
};
