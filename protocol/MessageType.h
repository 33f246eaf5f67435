#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace druvel::protocol {

// The 32 kinds of session message and their wire codes. The high byte of a code names the group
// (0x00 session control, 0x01 displays and video stream control, 0x02 input, 0x03 cursor and text
// focus, 0x04 clipboard, 0x05 pairing, 0x06 latency telemetry), the low byte counts from 1 within it.
// No other code is assigned.
enum class MessageType : std::uint16_t {
    hello = 0x0001,
    helloAck = 0x0002,
    goodbye = 0x0003,
    permissionStatus = 0x0004,
    ping = 0x0005,
    pong = 0x0006,
    displayList = 0x0101,
    selectDisplay = 0x0102,
    streamConfiguration = 0x0103,
    viewportUpdate = 0x0104,
    keyframeRequest = 0x0105,
    ltrAcknowledgement = 0x0106,
    receiverReport = 0x0107,
    pointerMotion = 0x0201,
    pointerButton = 0x0202,
    scroll = 0x0203,
    key = 0x0204,
    text = 0x0205,
    systemAction = 0x0206,
    releaseAllInput = 0x0207,
    cursorPosition = 0x0301,
    cursorShape = 0x0302,
    cursorMode = 0x0303,
    textInputFocus = 0x0304,
    clipboardOffer = 0x0401,
    clipboardRequest = 0x0402,
    clipboardChunk = 0x0403,
    pairingBegin = 0x0501,
    pairingCommit = 0x0502,
    pairingReveal = 0x0503,
    pairingResult = 0x0504,
    latencyReport = 0x0601,
};

// Every kind, in code order.
inline constexpr std::array<MessageType, 32> allMessageTypes{
    MessageType::hello,           MessageType::helloAck,           MessageType::goodbye,
    MessageType::permissionStatus, MessageType::ping,              MessageType::pong,
    MessageType::displayList,     MessageType::selectDisplay,      MessageType::streamConfiguration,
    MessageType::viewportUpdate,  MessageType::keyframeRequest,    MessageType::ltrAcknowledgement,
    MessageType::receiverReport,  MessageType::pointerMotion,      MessageType::pointerButton,
    MessageType::scroll,          MessageType::key,                MessageType::text,
    MessageType::systemAction,    MessageType::releaseAllInput,    MessageType::cursorPosition,
    MessageType::cursorShape,     MessageType::cursorMode,         MessageType::textInputFocus,
    MessageType::clipboardOffer,  MessageType::clipboardRequest,   MessageType::clipboardChunk,
    MessageType::pairingBegin,    MessageType::pairingCommit,      MessageType::pairingReveal,
    MessageType::pairingResult,   MessageType::latencyReport,
};

constexpr std::uint16_t rawValue(MessageType type) { return static_cast<std::uint16_t>(type); }

// The kind with that code; absent for any unassigned code.
constexpr std::optional<MessageType> messageTypeFromRaw(std::uint16_t raw) {
    const std::uint8_t group = static_cast<std::uint8_t>(raw >> 8);
    const std::uint8_t index = static_cast<std::uint8_t>(raw & 0xFF);
    // Number of kinds in each group 0x00 ... 0x06.
    constexpr std::array<std::uint8_t, 7> groupSizes{6, 7, 7, 4, 3, 4, 1};
    if (group >= groupSizes.size() || index == 0 || index > groupSizes[group]) {
        return std::nullopt;
    }
    return static_cast<MessageType>(raw);
}

constexpr std::string_view caseName(MessageType type) {
    switch (type) {
    case MessageType::hello: return "hello";
    case MessageType::helloAck: return "helloAck";
    case MessageType::goodbye: return "goodbye";
    case MessageType::permissionStatus: return "permissionStatus";
    case MessageType::ping: return "ping";
    case MessageType::pong: return "pong";
    case MessageType::displayList: return "displayList";
    case MessageType::selectDisplay: return "selectDisplay";
    case MessageType::streamConfiguration: return "streamConfiguration";
    case MessageType::viewportUpdate: return "viewportUpdate";
    case MessageType::keyframeRequest: return "keyframeRequest";
    case MessageType::ltrAcknowledgement: return "ltrAcknowledgement";
    case MessageType::receiverReport: return "receiverReport";
    case MessageType::pointerMotion: return "pointerMotion";
    case MessageType::pointerButton: return "pointerButton";
    case MessageType::scroll: return "scroll";
    case MessageType::key: return "key";
    case MessageType::text: return "text";
    case MessageType::systemAction: return "systemAction";
    case MessageType::releaseAllInput: return "releaseAllInput";
    case MessageType::cursorPosition: return "cursorPosition";
    case MessageType::cursorShape: return "cursorShape";
    case MessageType::cursorMode: return "cursorMode";
    case MessageType::textInputFocus: return "textInputFocus";
    case MessageType::clipboardOffer: return "clipboardOffer";
    case MessageType::clipboardRequest: return "clipboardRequest";
    case MessageType::clipboardChunk: return "clipboardChunk";
    case MessageType::pairingBegin: return "pairingBegin";
    case MessageType::pairingCommit: return "pairingCommit";
    case MessageType::pairingReveal: return "pairingReveal";
    case MessageType::pairingResult: return "pairingResult";
    case MessageType::latencyReport: return "latencyReport";
    }
    return "unknown";
}

} // namespace druvel::protocol
