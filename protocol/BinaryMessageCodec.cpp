#include "protocol/BinaryMessageCodec.h"

#include "protocol/DruvelConstants.h"
#include "protocol/WireError.h"
#include "protocol/WireReader.h"
#include "protocol/WireWriter.h"

#include <algorithm>

namespace druvel::protocol {

static_assert(BinaryMessageCodec::messageLimit == DruvelConstants::maxMessageSize);

namespace {

template <class... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

constexpr std::int64_t codeLength = 2;

std::int64_t countedUpToLimit(std::size_t length) {
    return static_cast<std::int64_t>(std::min<std::size_t>(length, BinaryMessageCodec::messageLimit));
}

// Sized so that ordinary messages never grow their buffer and large ones (text, cursor images,
// clipboard chunks) allocate once. The writer clamps it to 16 ... the limit.
std::int64_t initialCapacity(const SessionMessage& message) {
    return std::visit(Overloaded{
                          [](const Hello&) -> std::int64_t { return 256; },
                          [](const HelloAck&) -> std::int64_t { return 256; },
                          [](const DisplayList&) -> std::int64_t { return 256; },
                          [](const ClipboardOffer&) -> std::int64_t { return 256; },
                          [](const InputEvent& event) -> std::int64_t {
                              if (const auto* text = std::get_if<TextInput>(&event)) {
                                  return countedUpToLimit(text->text.size()) + 32;
                              }
                              return 64;
                          },
                          [](const CursorShape& shape) -> std::int64_t {
                              return shape.pngData ? countedUpToLimit(shape.pngData->size()) + 64 : 64;
                          },
                          [](const ClipboardChunk& chunk) -> std::int64_t {
                              return countedUpToLimit(chunk.data.size()) + 32;
                          },
                          [](const auto&) -> std::int64_t { return 64; },
                      },
                      message);
}

template <class T>
SessionMessage read(WireReader& reader) {
    return SessionMessage(std::in_place_type<T>, T::decode(reader));
}

} // namespace

Bytes BinaryMessageCodec::encode(const SessionMessage& message) const {
    WireWriter writer(initialCapacity(message), messageLimit, "message");
    writer.writeU16(rawValue(messageType(message)));
    std::visit(Overloaded{
                   [&](const InputEvent& event) { encodeInputEvent(event, writer); },
                   [&](const auto& payload) { payload.encode(writer); },
               },
               message);
    return writer.finish();
}

std::optional<SessionMessage> BinaryMessageCodec::decode(ByteView bytes) const {
    const auto length = static_cast<std::int64_t>(bytes.size());
    // Checked before anything else, so that even an unassigned code cannot pass a larger input.
    if (length > messageLimit) {
        throw WireError::oversized("message", length, messageLimit);
    }
    if (length < codeLength) {
        throw WireError::truncated(codeLength, length);
    }
    const auto code = static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
    const auto type = messageTypeFromRaw(code);
    if (!type) {
        return std::nullopt;
    }

    WireReader reader(bytes.subspan(codeLength));
    switch (*type) {
    case MessageType::hello: return read<Hello>(reader);
    case MessageType::helloAck: return read<HelloAck>(reader);
    case MessageType::goodbye: return read<Goodbye>(reader);
    case MessageType::permissionStatus: return read<PermissionStatus>(reader);
    case MessageType::ping: return read<Ping>(reader);
    case MessageType::pong: return read<Pong>(reader);
    case MessageType::displayList: return read<DisplayList>(reader);
    case MessageType::selectDisplay: return read<SelectDisplay>(reader);
    case MessageType::streamConfiguration: return read<StreamConfiguration>(reader);
    case MessageType::viewportUpdate: return read<ViewportUpdate>(reader);
    case MessageType::keyframeRequest: return read<KeyframeRequest>(reader);
    case MessageType::ltrAcknowledgement: return read<LTRAcknowledgement>(reader);
    case MessageType::receiverReport: return read<ReceiverReport>(reader);
    case MessageType::pointerMotion:
    case MessageType::pointerButton:
    case MessageType::scroll:
    case MessageType::key:
    case MessageType::text:
    case MessageType::systemAction:
    case MessageType::releaseAllInput:
        if (auto event = decodeInputEvent(code, reader)) {
            return SessionMessage(std::in_place_type<InputEvent>, std::move(*event));
        }
        return std::nullopt;
    case MessageType::cursorPosition: return read<CursorPosition>(reader);
    case MessageType::cursorShape: return read<CursorShape>(reader);
    case MessageType::cursorMode: return read<CursorMode>(reader);
    case MessageType::textInputFocus: return read<TextInputFocus>(reader);
    case MessageType::clipboardOffer: return read<ClipboardOffer>(reader);
    case MessageType::clipboardRequest: return read<ClipboardRequest>(reader);
    case MessageType::clipboardChunk: return read<ClipboardChunk>(reader);
    case MessageType::pairingBegin: return read<PairingBegin>(reader);
    case MessageType::pairingCommit: return read<PairingCommit>(reader);
    case MessageType::pairingReveal: return read<PairingReveal>(reader);
    case MessageType::pairingResult: return read<PairingResult>(reader);
    case MessageType::latencyReport: return read<LatencyReport>(reader);
    }
    return std::nullopt;
}

} // namespace druvel::protocol
