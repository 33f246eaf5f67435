#include "protocol/SessionMessage.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace druvel::protocol {
namespace {

struct Route {
    SessionMessage message;
    MessageType type;
    ChannelID channel;
};

// One message of every kind with the kind and channel it must report.
std::vector<Route> routes() {
    using enum ChannelID;
    return {
        {Hello{}, MessageType::hello, control},
        {HelloAck{}, MessageType::helloAck, control},
        {Goodbye{}, MessageType::goodbye, control},
        {PermissionStatus{}, MessageType::permissionStatus, control},
        {Ping{}, MessageType::ping, telemetry},
        {Pong{}, MessageType::pong, telemetry},
        {DisplayList{}, MessageType::displayList, control},
        {SelectDisplay{}, MessageType::selectDisplay, control},
        {StreamConfiguration{}, MessageType::streamConfiguration, control},
        {ViewportUpdate{}, MessageType::viewportUpdate, control},
        {KeyframeRequest{}, MessageType::keyframeRequest, control},
        {LTRAcknowledgement{}, MessageType::ltrAcknowledgement, control},
        {ReceiverReport{}, MessageType::receiverReport, telemetry},
        {InputEvent{PointerMotion{}}, MessageType::pointerMotion, pointerMotion},
        {InputEvent{PointerButton{}}, MessageType::pointerButton, input},
        {InputEvent{ScrollEvent{}}, MessageType::scroll, input},
        {InputEvent{KeyEvent{}}, MessageType::key, input},
        {InputEvent{TextInput{}}, MessageType::text, input},
        {InputEvent{SystemActionEvent{}}, MessageType::systemAction, input},
        {InputEvent{ReleaseAllInput{}}, MessageType::releaseAllInput, input},
        {CursorPosition{}, MessageType::cursorPosition, cursor},
        {CursorShape{}, MessageType::cursorShape, control},
        {CursorMode{}, MessageType::cursorMode, control},
        {TextInputFocus{}, MessageType::textInputFocus, control},
        {ClipboardOffer{}, MessageType::clipboardOffer, clipboard},
        {ClipboardRequest{}, MessageType::clipboardRequest, clipboard},
        {ClipboardChunk{}, MessageType::clipboardChunk, clipboard},
        {PairingBegin{}, MessageType::pairingBegin, control},
        {PairingCommit{}, MessageType::pairingCommit, control},
        {PairingReveal{}, MessageType::pairingReveal, control},
        {PairingResult{}, MessageType::pairingResult, control},
        {LatencyReport{}, MessageType::latencyReport, telemetry},
    };
}

TEST(SessionMessage, EveryKindKnowsItsTypeAndChannel) {
    std::set<MessageType> seen;
    for (const auto& route : routes()) {
        SCOPED_TRACE(std::string(caseName(route.type)));
        EXPECT_EQ(messageType(route.message), route.type);
        EXPECT_EQ(channel(route.message), route.channel);
        // The transport carries a message as its channel says.
        EXPECT_EQ(deliveryMode(route.message), deliveryMode(route.channel));
        EXPECT_EQ(priority(route.message), priority(route.channel));
        EXPECT_NE(channel(route.message), ChannelID::video);
        seen.insert(route.type);
    }
    EXPECT_EQ(seen.size(), allMessageTypes.size());
}

TEST(SessionMessage, InputIsSplitBetweenPointerMotionAndOrderedInput) {
    const SessionMessage motion = InputEvent{PointerMotion{}};
    const SessionMessage click = InputEvent{PointerButton{}};
    EXPECT_EQ(deliveryMode(motion), DeliveryMode::unreliableLatest);
    EXPECT_EQ(priority(motion), SendPriority::realtime);
    EXPECT_EQ(deliveryMode(click), DeliveryMode::reliableOrdered);
    EXPECT_EQ(priority(click), SendPriority::realtime);

    // Cursor shapes (which may carry an image) are reliable; only positions may be lost or superseded.
    EXPECT_EQ(deliveryMode(SessionMessage{CursorShape{}}), DeliveryMode::reliableOrdered);
    EXPECT_EQ(deliveryMode(SessionMessage{CursorPosition{}}), DeliveryMode::unreliableLatest);
    EXPECT_EQ(priority(SessionMessage{ClipboardChunk{}}), SendPriority::bulk);
    EXPECT_EQ(deliveryMode(SessionMessage{LatencyReport{}}), DeliveryMode::unreliable);
}

TEST(SessionMessage, EqualityAndHashTakeTheCaseIntoAccount) {
    const SessionMessage commit = PairingCommit{3, Bytes{1, 2, 3}};
    const SessionMessage reveal = PairingReveal{3, Bytes{1, 2, 3}};
    EXPECT_NE(commit, reveal);
    EXPECT_NE(std::hash<SessionMessage>{}(commit), std::hash<SessionMessage>{}(reveal));

    const SessionMessage sameCommit = PairingCommit{3, Bytes{1, 2, 3}};
    EXPECT_EQ(commit, sameCommit);
    EXPECT_EQ(std::hash<SessionMessage>{}(commit), std::hash<SessionMessage>{}(sameCommit));
    EXPECT_NE(commit, SessionMessage(PairingCommit{3, Bytes{1, 2, 4}}));

    std::unordered_set<SessionMessage> set;
    for (const auto& route : routes()) {
        set.insert(route.message);
    }
    for (const auto& route : routes()) {
        set.insert(route.message);
    }
    EXPECT_EQ(set.size(), routes().size());
}

} // namespace
} // namespace druvel::protocol
