#include "protocol/BinaryMessageCodec.h"

#include "MessageTestSupport.h"
#include "MessageTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace druvel::protocol {
namespace {

const BinaryMessageCodec codec;

// Little-endian float64 bytes.
const std::string f64_0 = "00 00 00 00 00 00 00 00";
const std::string f64_0_5 = "00 00 00 00 00 00 E0 3F";
const std::string f64_1 = "00 00 00 00 00 00 F0 3F";
const std::string f64_2 = "00 00 00 00 00 00 00 40";
const std::string f64_minus2 = "00 00 00 00 00 00 00 C0";

struct Golden {
    std::string name;
    SessionMessage message;
    std::string hex;
};

Hello goldenHello() {
    Hello m;
    m.protocolVersion = ProtocolVersion{1, 4};
    m.clientName = "A";
    m.deviceModel = "B";
    m.systemVersion = "C";
    m.appVersion = "D";
    m.capabilities = ClientCapabilities{{VideoCodec::hevc}, {ChromaFormat::yuv420}, 0x01020304, 60, FeatureFlags(0x73)};
    m.screen = ClientScreenInfo{PixelSize{1, 2}, 2.0, 60};
    return m;
}

HelloAck goldenHelloAck() {
    HelloAck m;
    m.protocolVersion = ProtocolVersion{1, 4};
    m.hostName = "M";
    m.hostModel = "m";
    m.systemVersion = "s";
    m.appVersion = "a";
    m.features = FeatureFlags(0x73);
    m.permissions = HostPermissionState(0x03);
    m.activeDisplay = DisplayID{5};
    m.hostAddresses = {HostAddress{"h", 0x1234, HostAddressKind::other}};
    return m;
}

// One encoding of every kind, code included.
std::vector<Golden> goldens() {
    return {
        {"hello", goldenHello(),
         "01 00 | 01 00 04 00 | 01 41 | 01 42 | 01 43 | 01 44 | 01 02 | 01 00 | 04 03 02 01 | 3C 00 | 73 00 00 00"
         "| 01 00 00 00 02 00 00 00 |" + f64_2 + "| 3C 00 | 00"},
        {"helloAck", goldenHelloAck(),
         "02 00 | 01 00 04 00 | 01 4D | 01 6D | 01 73 | 01 61 | 73 00 00 00 | 03 | 00 | 05 00 00 00"
         "| 01 01 68 34 12 FF"},
        {"goodbye", Goodbye{GoodbyeReason::idleTimeout, std::string("idle")}, "03 00 | 09 | 01 04 69 64 6C 65"},
        {"permissionStatus", PermissionStatus{HostPermissionState(0xFF)}, "04 00 | FF"},
        {"ping", Ping{1, ClientTimestamp{2}}, "05 00 | 01 00 00 00 | 02 00 00 00 00 00 00 00"},
        {"pong", Pong{9, ClientTimestamp{1}, HostTimestamp{2}, HostTimestamp{3}},
         "06 00 | 09 00 00 00 | 01 00 00 00 00 00 00 00 | 02 00 00 00 00 00 00 00 | 03 00 00 00 00 00 00 00"},
        {"displayList", DisplayList{{msgtest::mainDisplay()}, DisplayID{1}},
         "01 01 | 01 " + msgtest::mainDisplayHex + "| 01 00 00 00"},
        {"selectDisplay", SelectDisplay{DisplayID{42}}, "02 01 | 2A 00 00 00"},
        {"streamConfiguration",
         StreamConfiguration{StreamID{1}, ConfigurationID{2}, StreamLayer::detail, true, DisplayID{3}, VideoCodec::hevc,
                             ChromaFormat::yuv444, PixelSize{1920, 1080}, DisplayRect{{0, 0}, {1, 2}}, 60, 8'000'000},
         "03 01 | 01 | 02 00 | 01 | 01 | 03 00 00 00 | 02 | 01 | 80 07 00 00 | 38 04 00 00 |" + f64_0 + "|" + f64_0 +
             "|" + f64_1 + "|" + f64_2 + "| 3C 00 | 00 12 7A 00"},
        {"viewportUpdate",
         ViewportUpdate{5, DisplayID{1}, DisplayRect{{0, 0}, {1, 2}}, PixelSize{3, 4}, DisplaySize{0.5, -2}, true},
         "04 01 | 05 00 00 00 | 01 00 00 00 |" + f64_0 + "|" + f64_0 + "|" + f64_1 + "|" + f64_2 +
             "| 03 00 00 00 04 00 00 00 |" + f64_0_5 + "|" + f64_minus2 + "| 01"},
        {"keyframeRequest", KeyframeRequest{StreamID{2}, KeyframeReason::unrecoverableLoss, FrameNumber{300}},
         "05 01 | 02 | 01 | 01 2C 01 00 00"},
        {"ltrAcknowledgement", LTRAcknowledgement{StreamID{0}, FrameNumber{300}, 0xDEADBEEF},
         "06 01 | 00 | 2C 01 00 00 | EF BE AD DE"},
        {"receiverReport", ReceiverReport{StreamID{1}, 2, FrameNumber{3}, 4, 5, 6, 7, 8, -1, 9, 10},
         "07 01 | 01 | 02 00 00 00 | 03 00 00 00 | 04 00 00 00 | 05 00 00 00 | 06 00 00 00 | 07 00 00 00 | 08 00"
         "| FF FF FF FF | 09 00 00 00 | 0A 00"},
        {"pointerMotion",
         InputEvent{PointerMotion{InputSequence{1}, DisplayID{2}, DisplayPoint{1, 2}, MouseButtons(0xFF),
                                  KeyModifiers(0xFFFF), ClientTimestamp{3}}},
         "01 02 | 01 00 00 00 | 02 00 00 00 |" + f64_1 + "|" + f64_2 + "| FF | FF FF | 03 00 00 00 00 00 00 00"},
        {"pointerButton",
         InputEvent{PointerButton{InputSequence{1}, DisplayID{2}, DisplayPoint{1, 2}, MouseButton::right, true, 2,
                                  KeyModifiers(0x9), ClientTimestamp{3}}},
         "02 02 | 01 00 00 00 | 02 00 00 00 |" + f64_1 + "|" + f64_2 +
             "| 01 | 01 | 02 | 09 00 | 03 00 00 00 00 00 00 00"},
        {"scroll",
         InputEvent{ScrollEvent{InputSequence{1}, DisplayID{2}, DisplayPoint{1, 2}, 0.5, -2, ScrollPhase::mayBegin,
                                MomentumPhase::ended, KeyModifiers(0), ClientTimestamp{3}}},
         "03 02 | 01 00 00 00 | 02 00 00 00 |" + f64_1 + "|" + f64_2 + "|" + f64_0_5 + "|" + f64_minus2 +
             "| 05 | 03 | 00 00 | 03 00 00 00 00 00 00 00"},
        {"key",
         InputEvent{KeyEvent{InputSequence{1}, MacKeyCode{0x24}, true, false, KeyModifiers(0), ClientTimestamp{0}}},
         "04 02 | 01 00 00 00 | 24 00 | 01 | 00 | 00 00 | 00 00 00 00 00 00 00 00"},
        {"text", InputEvent{TextInput{InputSequence{1}, "h\xC3\xA9", ClientTimestamp{2}}},
         "05 02 | 01 00 00 00 | 03 68 C3 A9 | 02 00 00 00 00 00 00 00"},
        {"systemAction", InputEvent{SystemActionEvent{InputSequence{1}, SystemAction::appSwitcher}},
         "06 02 | 01 00 00 00 | 07"},
        {"releaseAllInput", InputEvent{ReleaseAllInput{InputSequence{7}}}, "07 02 | 07 00 00 00"},
        {"cursorPosition",
         CursorPosition{DisplayID{2}, DisplayPoint{1, 2}, true, InputSequence{7}, HostTimestamp{0x0102}},
         "01 03 | 02 00 00 00 |" + f64_1 + "|" + f64_2 + "| 01 | 07 00 00 00 | 02 01 00 00 00 00 00 00"},
        {"cursorShape", CursorShape{5, DisplaySize{1, 2}, DisplayPoint{0.5, 0}, Bytes{0x89, 0x50}},
         "02 03 | 05 00 00 00 |" + f64_1 + "|" + f64_2 + "|" + f64_0_5 + "|" + f64_0 + "| 01 02 89 50"},
        {"cursorMode", CursorMode{CursorRenderMode::hostComposited}, "03 03 | 01"},
        {"textInputFocus", TextInputFocus{0x01020304, TextInputKind::none, std::nullopt, std::nullopt, std::nullopt},
         "04 03 | 04 03 02 01 | 00 | 00 | 00 | 00"},
        {"clipboardOffer",
         ClipboardOffer{7, {ClipboardContentType::plainText, ClipboardContentType::png}, {5, 300}, true},
         "01 04 | 07 00 00 00 | 02 00 03 | 02 05 00 00 00 2C 01 00 00 | 01"},
        {"clipboardRequest", ClipboardRequest{7, ClipboardContentType::html}, "02 04 | 07 00 00 00 | 02"},
        {"clipboardChunk", ClipboardChunk{7, ClipboardContentType::rtf, 1, true, Bytes{0xAA, 0xBB}},
         "03 04 | 07 00 00 00 | 01 | 01 00 00 00 | 01 | 02 AA BB"},
        {"pairingBegin", PairingBegin{"A", "B"}, "01 05 | 01 41 | 01 42"},
        {"pairingCommit", PairingCommit{1, Bytes{0x01, 0x02}}, "02 05 | 01 | 02 01 02"},
        {"pairingReveal", PairingReveal{20, Bytes{0x03}}, "03 05 | 14 | 01 03"},
        {"pairingResult", PairingResult{PairingOutcome::lockedOut, std::string("Mac")}, "04 05 | 03 | 01 03 4D 61 63"},
        {"latencyReport", LatencyReport{1, 2, 3, 4, 5, 1.0f, 6, std::nullopt, 8},
         "01 06 | 01 00 00 00 | 02 00 00 00 | 03 00 00 00 | 04 00 00 00 | 05 00 00 00 | 00 00 80 3F | 06 00"
         "| FF FF FF FF | 08 00 00 00"},
    };
}

TEST(BinaryMessageCodec, EveryKindHasItsExactEncoding) {
    std::set<MessageType> covered;
    for (const auto& golden : goldens()) {
        SCOPED_TRACE(golden.name);
        const Bytes bytes = msgtest::fromHex(golden.hex);
        EXPECT_EQ(toHex(codec.encode(golden.message)), toHex(bytes));
        const auto decoded = codec.decode(bytes);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(*decoded, golden.message);
        EXPECT_EQ(caseName(messageType(*decoded)), golden.name);
        covered.insert(messageType(golden.message));
    }
    EXPECT_EQ(covered.size(), allMessageTypes.size());
}

TEST(BinaryMessageCodec, FramingOfTheTypeCode) {
    struct Case {
        const char* name;
        Bytes bytes;
    };
    // Unassigned codes give no message and no error; the rest is not looked at.
    for (const auto& c : {Case{"0x0000", hexBytes("00 00")}, Case{"0xFFFF", hexBytes("FF FF")},
                          Case{"0x0007 after pong", hexBytes("07 00 01 02")}, Case{"0x0108", hexBytes("08 01")},
                          Case{"0x0208", hexBytes("08 02 FF")}, Case{"0x0305", hexBytes("05 03")},
                          Case{"0x0100", hexBytes("00 01")}, Case{"0x0701", hexBytes("01 07 00")}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(codec.decode(c.bytes), std::nullopt);
    }

    const auto decode = [](ByteView bytes) { (void)codec.decode(bytes); };
    expectDecodeFailures({
        {"empty", Bytes{}, decode, WireError::truncated(2, 0)},
        {"one byte", hexBytes("01"), decode, WireError::truncated(2, 1)},
        {"pong without payload", hexBytes("06 00"), decode, WireError::truncated(4, 0)},
        // Errors of the payload's own layout come through unchanged.
        {"goodbye reason 10", hexBytes("03 00 0A 00"), decode, WireError::invalidEnumValue("GoodbyeReason", 10)},
        {"keyframe reason 3", hexBytes("05 01 02 03"), decode, WireError::invalidEnumValue("KeyframeReason", 3)},
        {"text not UTF-8", hexBytes("05 02 01 00 00 00 03 ED A0 80 00 00 00 00 00 00 00 00"), decode,
         WireError::invalidUTF8()},
        {"cursor mode 2", hexBytes("03 03 02"), decode, WireError::invalidEnumValue("CursorRenderMode", 2)},
        {"pairing outcome 5", hexBytes("04 05 05"), decode, WireError::invalidEnumValue("PairingOutcome", 5)},
        {"latency report of 28 bytes", concat({hexBytes("01 06"), Bytes(26, 0), hexBytes("01 02")}), decode,
         WireError::truncated(4, 2)},
    });
}

TEST(BinaryMessageCodec, BytesAfterThePayloadAreIgnored) {
    const SessionMessage ping = Ping{1, ClientTimestamp{2}};
    const Bytes encoded = codec.encode(ping);
    EXPECT_EQ(codec.decode(concat({encoded, hexBytes("00 FF 17")})), ping);

    // Padded to exactly the message limit, still decodes.
    Bytes padded = encoded;
    padded.resize(262144, 0xEE);
    EXPECT_EQ(codec.decode(padded), ping);

    // One byte more is refused before the code is looked at, assigned or not.
    padded.push_back(0xEE);
    expectWireError([&] { (void)codec.decode(padded); }, WireError::oversized("message", 262145, 262144));
    Bytes unassigned(262145, 0);
    expectWireError([&] { (void)codec.decode(unassigned); }, WireError::oversized("message", 262145, 262144));
}

TEST(BinaryMessageCodec, EncodingStopsAtTheMessageLimit) {
    // A chunk takes 12 bytes of code and fixed fields, then a 4-byte length prefix and its data.
    const SessionMessage largest = ClipboardChunk{1, ClipboardContentType::png, 0, true, Bytes(262128, 0x42)};
    const Bytes encoded = codec.encode(largest);
    EXPECT_EQ(encoded.size(), 262144u);
    EXPECT_EQ(codec.decode(encoded), largest);

    struct Case {
        std::size_t dataLength;
        std::int64_t needed;
    };
    // Up to 262,132 bytes the data passes the room check (which counts the data alone) and fails when
    // appended after its prefix; from 262,133 on, the room check refuses it before the prefix.
    for (const Case c : {Case{262129, 262145}, Case{262132, 262148}, Case{262133, 262145}, Case{262144, 262156}}) {
        SCOPED_TRACE(c.dataLength);
        const SessionMessage chunk = ClipboardChunk{1, ClipboardContentType::png, 0, true, Bytes(c.dataLength, 0x42)};
        expectWireError([&] { (void)codec.encode(chunk); }, WireError::oversized("message", c.needed, 262144));
    }

    // A cursor image behaves alike: 39 bytes come before the image.
    const SessionMessage hugeCursor = CursorShape{1, DisplaySize{}, DisplayPoint{}, Bytes(262144, 0)};
    expectWireError([&] { (void)codec.encode(hugeCursor); }, WireError::oversized("message", 262183, 262144));
}

TEST(BinaryMessageCodec, MessagesOfManySmallFieldsStopAtTheLimitToo) {
    // Each display with an empty name takes 78 bytes after the 2-byte code and 2-byte count.
    DisplayList list;
    list.activeDisplay = DisplayID{1};
    list.displays.assign(3360, msgtest::mainDisplay());
    for (auto& display : list.displays) {
        display.name.clear();
    }
    EXPECT_EQ(codec.encode(list).size(), 4u + 3360u * 78u + 4u);

    // The 3,361st display runs out of room at its refresh rate: 262,137 bytes written, 8 more needed.
    list.displays.push_back(list.displays.front());
    expectWireError([&] { (void)codec.encode(list); }, WireError::oversized("message", 262145, 262144));

    // Limits of a single field name the field, and are checked before the message limit.
    const SessionMessage longText = InputEvent{TextInput{InputSequence{1}, std::string(65537, 'x'), ClientTimestamp{}}};
    expectWireError([&] { (void)codec.encode(longText); }, WireError::oversized("TextInput.text", 65537, 65536));
}

TEST(BinaryMessageCodec, BuffersAreSizedFromTheMessage) {
    struct Case {
        const char* name;
        SessionMessage message;
        std::size_t capacity;
    };
    const Case cases[] = {
        {"ping", Ping{}, 64},
        {"hello", goldenHello(), 256},
        {"clipboard offer", ClipboardOffer{}, 256},
        {"text", InputEvent{TextInput{InputSequence{}, std::string(1000, 'x'), ClientTimestamp{}}}, 1032},
        {"cursor shape with image", CursorShape{1, {}, {}, Bytes(1000, 0)}, 1064},
        {"cursor shape without image", CursorShape{}, 64},
        {"clipboard chunk", ClipboardChunk{1, ClipboardContentType::png, 0, false, Bytes(5000, 0)}, 5032},
        {"largest clipboard chunk", ClipboardChunk{1, ClipboardContentType::png, 0, false, Bytes(262128, 0)}, 262144},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The finished buffer is the writer's own: one allocation of the size chosen up front.
        EXPECT_EQ(codec.encode(c.message).capacity(), c.capacity);
    }
}

// Seeded random values of the kinds the generator of the other message tests does not make.
CursorPosition randomCursorPosition(msgtest::RandomValues& r) {
    return CursorPosition{DisplayID{r.u32()}, r.point(), r.boolean(), InputSequence{r.u32()}, HostTimestamp{r.u64()}};
}

Bytes randomBytes(msgtest::RandomValues& r, std::size_t maxLength) {
    Bytes bytes(r.below(maxLength + 1));
    for (auto& b : bytes) {
        b = r.u8();
    }
    return bytes;
}

template <class T>
std::optional<T> maybe(msgtest::RandomValues& r, T value) {
    return r.boolean() ? std::optional<T>(std::move(value)) : std::nullopt;
}

LatencyReport randomLatencyReport(msgtest::RandomValues& r) {
    LatencyReport m{r.u32(), r.u32(), r.u32(), r.u32(), r.u32(), 0, r.u16(), std::nullopt, std::nullopt};
    do {
        m.presentedFPS = std::bit_cast<float>(r.u32());
    } while (std::isnan(m.presentedFPS));
    // 0xFFFFFFFF is the one value that does not survive: it stands for "absent".
    m.encodeP50 = maybe(r, r.u32() % 0xFFFFFFFF);
    m.clockUncertainty = maybe(r, r.u32() % 0xFFFFFFFF);
    return m;
}

SessionMessage randomMessage(msgtest::RandomValues& r, MessageType type) {
    using CT = ClipboardContentType;
    switch (type) {
    case MessageType::hello: return r.hello();
    case MessageType::helloAck: return r.helloAck();
    case MessageType::goodbye: return r.goodbye();
    case MessageType::permissionStatus: return r.permissionStatus();
    case MessageType::ping: return r.ping();
    case MessageType::pong: return r.pong();
    case MessageType::displayList: return r.displayList();
    case MessageType::selectDisplay: return r.selectDisplay();
    case MessageType::streamConfiguration: return r.streamConfiguration();
    case MessageType::viewportUpdate: return r.viewportUpdate();
    case MessageType::keyframeRequest: return r.keyframeRequest();
    case MessageType::ltrAcknowledgement: return r.ltrAcknowledgement();
    case MessageType::receiverReport: return r.receiverReport();
    case MessageType::pointerMotion: return InputEvent{r.pointerMotion()};
    case MessageType::pointerButton: return InputEvent{r.pointerButton()};
    case MessageType::scroll: return InputEvent{r.scrollEvent()};
    case MessageType::key: return InputEvent{r.keyEvent()};
    case MessageType::text: return InputEvent{r.textInput()};
    case MessageType::systemAction: return InputEvent{r.systemActionEvent()};
    case MessageType::releaseAllInput: return InputEvent{r.releaseAllInput()};
    case MessageType::cursorPosition: return randomCursorPosition(r);
    case MessageType::cursorShape:
        return CursorShape{r.u32(), r.size(), r.point(), maybe(r, randomBytes(r, 64))};
    case MessageType::cursorMode: return CursorMode{r.enumeration<CursorRenderMode>()};
    case MessageType::textInputFocus:
        return TextInputFocus{r.u32(), r.enumeration<TextInputKind>(), maybe(r, DisplayID{r.u32()}), maybe(r, r.rect()),
                              maybe(r, r.rect())};
    case MessageType::clipboardOffer:
        return ClipboardOffer{r.u32(), r.list(6, &msgtest::RandomValues::enumeration<CT>),
                              r.list(6, &msgtest::RandomValues::u32), r.boolean()};
    case MessageType::clipboardRequest: return ClipboardRequest{r.u32(), r.enumeration<CT>()};
    case MessageType::clipboardChunk:
        return ClipboardChunk{r.u32(), r.enumeration<CT>(), r.u32(), r.boolean(), randomBytes(r, 200)};
    case MessageType::pairingBegin: return PairingBegin{r.text(), r.text()};
    case MessageType::pairingCommit: return PairingCommit{r.u8(), randomBytes(r, 40)};
    case MessageType::pairingReveal: return PairingReveal{r.u8(), randomBytes(r, 40)};
    case MessageType::pairingResult: return PairingResult{r.enumeration<PairingOutcome>(), maybe(r, r.text())};
    case MessageType::latencyReport: return randomLatencyReport(r);
    }
    return Ping{};
}

TEST(BinaryMessageCodec, RandomMessagesOfEveryKindSurviveARoundTrip) {
    msgtest::RandomValues random(0xC0DEC);
    for (const MessageType type : allMessageTypes) {
        SCOPED_TRACE(std::string(caseName(type)));
        for (int i = 0; i < 100; ++i) {
            const SessionMessage message = randomMessage(random, type);
            ASSERT_EQ(messageType(message), type);
            const Bytes encoded = codec.encode(message);
            EXPECT_EQ(encoded[0] | encoded[1] << 8, rawValue(type));
            const auto decoded = codec.decode(encoded);
            ASSERT_TRUE(decoded.has_value());
            ASSERT_EQ(*decoded, message) << "message " << i;
            EXPECT_EQ(std::hash<SessionMessage>{}(*decoded), std::hash<SessionMessage>{}(message));
        }
    }
}

} // namespace
} // namespace druvel::protocol
