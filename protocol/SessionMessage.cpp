#include "protocol/SessionMessage.h"

namespace druvel::protocol {

namespace {

template <class... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

// Every payload record's own type code is the code of its kind.
template <class T>
constexpr bool codeOf(MessageType type) {
    return T::typeCode == rawValue(type);
}
static_assert(codeOf<Hello>(MessageType::hello)
              && codeOf<HelloAck>(MessageType::helloAck)
              && codeOf<Goodbye>(MessageType::goodbye)
              && codeOf<PermissionStatus>(MessageType::permissionStatus)
              && codeOf<Ping>(MessageType::ping)
              && codeOf<Pong>(MessageType::pong)
              && codeOf<DisplayList>(MessageType::displayList)
              && codeOf<SelectDisplay>(MessageType::selectDisplay)
              && codeOf<StreamConfiguration>(MessageType::streamConfiguration)
              && codeOf<ViewportUpdate>(MessageType::viewportUpdate)
              && codeOf<KeyframeRequest>(MessageType::keyframeRequest)
              && codeOf<LTRAcknowledgement>(MessageType::ltrAcknowledgement)
              && codeOf<ReceiverReport>(MessageType::receiverReport)
              && codeOf<PointerMotion>(MessageType::pointerMotion)
              && codeOf<PointerButton>(MessageType::pointerButton)
              && codeOf<ScrollEvent>(MessageType::scroll)
              && codeOf<KeyEvent>(MessageType::key)
              && codeOf<TextInput>(MessageType::text)
              && codeOf<SystemActionEvent>(MessageType::systemAction)
              && codeOf<ReleaseAllInput>(MessageType::releaseAllInput)
              && codeOf<CursorPosition>(MessageType::cursorPosition)
              && codeOf<CursorShape>(MessageType::cursorShape)
              && codeOf<CursorMode>(MessageType::cursorMode)
              && codeOf<TextInputFocus>(MessageType::textInputFocus)
              && codeOf<ClipboardOffer>(MessageType::clipboardOffer)
              && codeOf<ClipboardRequest>(MessageType::clipboardRequest)
              && codeOf<ClipboardChunk>(MessageType::clipboardChunk)
              && codeOf<PairingBegin>(MessageType::pairingBegin)
              && codeOf<PairingCommit>(MessageType::pairingCommit)
              && codeOf<PairingReveal>(MessageType::pairingReveal)
              && codeOf<PairingResult>(MessageType::pairingResult)
              && codeOf<LatencyReport>(MessageType::latencyReport));

MessageType inputMessageType(const InputEvent& event) {
    return std::visit(Overloaded{
                          [](const PointerMotion&) { return MessageType::pointerMotion; },
                          [](const PointerButton&) { return MessageType::pointerButton; },
                          [](const ScrollEvent&) { return MessageType::scroll; },
                          [](const KeyEvent&) { return MessageType::key; },
                          [](const TextInput&) { return MessageType::text; },
                          [](const SystemActionEvent&) { return MessageType::systemAction; },
                          [](const ReleaseAllInput&) { return MessageType::releaseAllInput; },
                      },
                      event);
}

} // namespace

MessageType messageType(const SessionMessage& message) {
    return std::visit(Overloaded{
                          [](const Hello&) { return MessageType::hello; },
                          [](const HelloAck&) { return MessageType::helloAck; },
                          [](const Goodbye&) { return MessageType::goodbye; },
                          [](const PermissionStatus&) { return MessageType::permissionStatus; },
                          [](const Ping&) { return MessageType::ping; },
                          [](const Pong&) { return MessageType::pong; },
                          [](const DisplayList&) { return MessageType::displayList; },
                          [](const SelectDisplay&) { return MessageType::selectDisplay; },
                          [](const StreamConfiguration&) { return MessageType::streamConfiguration; },
                          [](const ViewportUpdate&) { return MessageType::viewportUpdate; },
                          [](const KeyframeRequest&) { return MessageType::keyframeRequest; },
                          [](const LTRAcknowledgement&) { return MessageType::ltrAcknowledgement; },
                          [](const ReceiverReport&) { return MessageType::receiverReport; },
                          [](const InputEvent& event) { return inputMessageType(event); },
                          [](const CursorPosition&) { return MessageType::cursorPosition; },
                          [](const CursorShape&) { return MessageType::cursorShape; },
                          [](const CursorMode&) { return MessageType::cursorMode; },
                          [](const TextInputFocus&) { return MessageType::textInputFocus; },
                          [](const ClipboardOffer&) { return MessageType::clipboardOffer; },
                          [](const ClipboardRequest&) { return MessageType::clipboardRequest; },
                          [](const ClipboardChunk&) { return MessageType::clipboardChunk; },
                          [](const PairingBegin&) { return MessageType::pairingBegin; },
                          [](const PairingCommit&) { return MessageType::pairingCommit; },
                          [](const PairingReveal&) { return MessageType::pairingReveal; },
                          [](const PairingResult&) { return MessageType::pairingResult; },
                          [](const LatencyReport&) { return MessageType::latencyReport; },
                      },
                      message);
}

ChannelID channel(const SessionMessage& message) {
    switch (messageType(message)) {
    case MessageType::ping:
    case MessageType::pong:
    case MessageType::receiverReport:
    case MessageType::latencyReport:
        return ChannelID::telemetry;
    case MessageType::pointerMotion:
        return ChannelID::pointerMotion;
    case MessageType::pointerButton:
    case MessageType::scroll:
    case MessageType::key:
    case MessageType::text:
    case MessageType::systemAction:
    case MessageType::releaseAllInput:
        return ChannelID::input;
    case MessageType::cursorPosition:
        return ChannelID::cursor;
    case MessageType::clipboardOffer:
    case MessageType::clipboardRequest:
    case MessageType::clipboardChunk:
        return ChannelID::clipboard;
    case MessageType::hello:
    case MessageType::helloAck:
    case MessageType::goodbye:
    case MessageType::permissionStatus:
    case MessageType::displayList:
    case MessageType::selectDisplay:
    case MessageType::streamConfiguration:
    case MessageType::viewportUpdate:
    case MessageType::keyframeRequest:
    case MessageType::ltrAcknowledgement:
    case MessageType::cursorShape:
    case MessageType::cursorMode:
    case MessageType::textInputFocus:
    case MessageType::pairingBegin:
    case MessageType::pairingCommit:
    case MessageType::pairingReveal:
    case MessageType::pairingResult:
        return ChannelID::control;
    }
    return ChannelID::control;
}

DeliveryMode deliveryMode(const SessionMessage& message) { return deliveryMode(channel(message)); }

SendPriority priority(const SessionMessage& message) { return priority(channel(message)); }

} // namespace druvel::protocol
