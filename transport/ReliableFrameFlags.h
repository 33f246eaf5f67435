#pragma once

#include <cstdint>

namespace druvel::transport {

// Marks the first and last fragment of a reliable message. Other bits travel unchanged and mean
// nothing.
struct ReliableFrameFlags {
    std::uint8_t rawValue = 0;

    static const ReliableFrameFlags firstFragment;
    static const ReliableFrameFlags lastFragment;

    constexpr bool contains(ReliableFrameFlags other) const {
        return (rawValue & other.rawValue) == other.rawValue;
    }
    constexpr ReliableFrameFlags operator|(ReliableFrameFlags other) const {
        return {static_cast<std::uint8_t>(rawValue | other.rawValue)};
    }
    constexpr ReliableFrameFlags operator&(ReliableFrameFlags other) const {
        return {static_cast<std::uint8_t>(rawValue & other.rawValue)};
    }
    constexpr ReliableFrameFlags& operator|=(ReliableFrameFlags other) {
        rawValue = static_cast<std::uint8_t>(rawValue | other.rawValue);
        return *this;
    }

    bool operator==(const ReliableFrameFlags&) const = default;
};

inline constexpr ReliableFrameFlags ReliableFrameFlags::firstFragment{0x01};
inline constexpr ReliableFrameFlags ReliableFrameFlags::lastFragment{0x02};

} // namespace druvel::transport
