#pragma once

#include "protocol/ChannelID.h"
#include "protocol/ClipboardMessages.h"
#include "protocol/ControlMessages.h"
#include "protocol/CursorMessages.h"
#include "protocol/DisplayMessages.h"
#include "protocol/InputMessages.h"
#include "protocol/LatencyReport.h"
#include "protocol/MessageType.h"
#include "protocol/PairingMessages.h"

#include <variant>

namespace druvel::protocol {

// Every message that travels inside an established session: one of 26 cases, each carrying its
// payload record. The alternatives are in case order: hello, helloAck, goodbye, permissionStatus,
// ping, pong, displayList, selectDisplay, streamConfiguration, viewportUpdate, keyframeRequest,
// ltrAcknowledgement, receiverReport, input, cursorPosition, cursorShape, cursorMode,
// textInputFocus, clipboardOffer, clipboardRequest, clipboardChunk, pairingBegin, pairingCommit,
// pairingReveal, pairingResult, latencyReport. The `input` case carries an InputEvent, itself one of
// seven kinds with a type code each.
//
// Equality compares the case and every field; std::hash<SessionMessage> (the standard library's
// variant hash) takes the case's position and the payload's hash.
using SessionMessage =
    std::variant<Hello, HelloAck, Goodbye, PermissionStatus, Ping, Pong, DisplayList, SelectDisplay,
                 StreamConfiguration, ViewportUpdate, KeyframeRequest, LTRAcknowledgement, ReceiverReport, InputEvent,
                 CursorPosition, CursorShape, CursorMode, TextInputFocus, ClipboardOffer, ClipboardRequest,
                 ClipboardChunk, PairingBegin, PairingCommit, PairingReveal, PairingResult, LatencyReport>;

// The kind of a message; an input message maps by its event's kind (pointerMotion ... releaseAll to
// pointerMotion ... releaseAllInput).
MessageType messageType(const SessionMessage& message);

// The channel a message travels on: telemetry for ping, pong, receiver and latency reports;
// pointerMotion for pointer motion and input for every other input event; cursor for cursor
// positions; clipboard for the clipboard exchange; control for everything else. No message maps to
// the video channel.
ChannelID channel(const SessionMessage& message);

// The delivery mode and send priority of the message's channel.
DeliveryMode deliveryMode(const SessionMessage& message);
SendPriority priority(const SessionMessage& message);

} // namespace druvel::protocol
