#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>

namespace druvel::protocol {

enum class DeliveryMode { reliableOrdered, unreliableLatest, unreliable };

// Smaller is more urgent: realtime < high < normal < bulk.
enum class SendPriority : std::uint8_t { realtime = 0, high = 1, normal = 2, bulk = 3 };

constexpr std::optional<SendPriority> sendPriorityFromRaw(std::uint8_t raw) {
    if (raw > 3) {
        return std::nullopt;
    }
    return static_cast<SendPriority>(raw);
}

enum class ChannelID : std::uint8_t {
    control = 0,
    input = 1,
    pointerMotion = 2,
    video = 3,
    cursor = 4,
    clipboard = 5,
    telemetry = 6,
};

inline constexpr std::array<ChannelID, 7> allChannels{
    ChannelID::control, ChannelID::input,     ChannelID::pointerMotion, ChannelID::video,
    ChannelID::cursor,  ChannelID::clipboard, ChannelID::telemetry,
};

constexpr std::optional<ChannelID> channelFromRaw(std::uint8_t raw) {
    if (raw > 6) {
        return std::nullopt;
    }
    return static_cast<ChannelID>(raw);
}

constexpr std::uint8_t rawValue(ChannelID channel) { return static_cast<std::uint8_t>(channel); }
constexpr std::uint8_t rawValue(SendPriority priority) { return static_cast<std::uint8_t>(priority); }

constexpr DeliveryMode deliveryMode(ChannelID channel) {
    switch (channel) {
    case ChannelID::control:
    case ChannelID::input:
    case ChannelID::clipboard:
        return DeliveryMode::reliableOrdered;
    case ChannelID::pointerMotion:
    case ChannelID::cursor:
        return DeliveryMode::unreliableLatest;
    case ChannelID::video:
    case ChannelID::telemetry:
        return DeliveryMode::unreliable;
    }
    return DeliveryMode::unreliable;
}

constexpr SendPriority priority(ChannelID channel) {
    switch (channel) {
    case ChannelID::input:
    case ChannelID::pointerMotion:
        return SendPriority::realtime;
    case ChannelID::control:
    case ChannelID::cursor:
    case ChannelID::telemetry:
        return SendPriority::high;
    case ChannelID::video:
        return SendPriority::normal;
    case ChannelID::clipboard:
        return SendPriority::bulk;
    }
    return SendPriority::bulk;
}

} // namespace druvel::protocol
