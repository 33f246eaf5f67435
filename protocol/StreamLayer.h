#pragma once

#include "protocol/WireEnum.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace druvel::protocol {

// `base` shows the whole display; `detail` is the second layer that shows the region the client
// is looking at.
enum class StreamLayer : std::uint8_t {
    base = 0,
    detail = 1,
};

constexpr std::optional<StreamLayer> streamLayerFromRaw(std::uint8_t raw) {
    if (raw > 1) {
        return std::nullopt;
    }
    return static_cast<StreamLayer>(raw);
}

constexpr std::uint8_t rawValue(StreamLayer value) { return static_cast<std::uint8_t>(value); }

constexpr std::string_view caseName(StreamLayer value) {
    switch (value) {
    case StreamLayer::base: return "base";
    case StreamLayer::detail: return "detail";
    }
    return "unknown";
}

template <>
struct WireEnum<StreamLayer> {
    static constexpr std::string_view typeName = "StreamLayer";
    static constexpr std::optional<StreamLayer> fromRaw(std::uint8_t raw) { return streamLayerFromRaw(raw); }
};

} // namespace druvel::protocol
