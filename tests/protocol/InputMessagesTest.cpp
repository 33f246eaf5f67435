#include "protocol/InputMessages.h"

#include "MessageTestSupport.h"
#include "protocol/WireCodable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <unordered_set>

namespace druvel::protocol {
namespace {

using namespace msgtest;

static_assert(WireCodable<PointerMotion>);
static_assert(WireCodable<PointerButton>);
static_assert(WireCodable<ScrollEvent>);
static_assert(WireCodable<KeyEvent>);
static_assert(WireCodable<TextInput>);
static_assert(WireCodable<SystemActionEvent>);
static_assert(WireCodable<ReleaseAllInput>);

TEST(InputMessages, GoldenEncodingsBothWays) {
    {
        SCOPED_TRACE("PointerMotion");
        expectGolden(PointerMotion{InputSequence{1}, DisplayID{1}, DisplayPoint{10.5, -3.0}, MouseButtons::left,
                                   KeyModifiers::shift | KeyModifiers::command,
                                   ClientTimestamp{0x0102030405060708}},
                     fromHex("01 02 | 01 00 00 00 | 01 00 00 00 | 00 00 00 00 00 00 25 40 | 00 00 00 00 00 00 08 C0"
                             "| 01 | 09 00 | 08 07 06 05 04 03 02 01"));
    }
    {
        SCOPED_TRACE("PointerButton");
        expectGolden(PointerButton{InputSequence{2}, DisplayID{3}, DisplayPoint{1.0, 2.0}, MouseButton::right, true,
                                   2, KeyModifiers::command, ClientTimestamp{1000}},
                     fromHex("02 02 | 02 00 00 00 | 03 00 00 00 | 00 00 00 00 00 00 F0 3F | 00 00 00 00 00 00 00 40"
                             "| 01 | 01 | 02 | 08 00 | E8 03 00 00 00 00 00 00"));
    }
    {
        SCOPED_TRACE("ScrollEvent");
        expectGolden(ScrollEvent{InputSequence{0xFFFFFFFF}, DisplayID{1}, DisplayPoint{100.0, 200.0}, 0.5, -1.0,
                                 ScrollPhase::changed, MomentumPhase::began, KeyModifiers::shift, ClientTimestamp{7}},
                     fromHex("03 02 | FF FF FF FF | 01 00 00 00 | 00 00 00 00 00 00 59 40 | 00 00 00 00 00 00 69 40"
                             "| 00 00 00 00 00 00 E0 3F | 00 00 00 00 00 00 F0 BF | 02 | 01 | 01 00"
                             "| 07 00 00 00 00 00 00 00"));
    }
    {
        SCOPED_TRACE("KeyEvent: return key down");
        expectGolden(KeyEvent{InputSequence{1}, MacKeyCode::returnKey, true, false, KeyModifiers{}, ClientTimestamp{0}},
                     fromHex("04 02 | 01 00 00 00 | 24 00 | 01 | 00 | 00 00 | 00 00 00 00 00 00 00 00"));
    }
    {
        SCOPED_TRACE("TextInput");
        expectGolden(TextInput{InputSequence{9}, "h\xC3\xA9", ClientTimestamp{0x10}},
                     fromHex("05 02 | 09 00 00 00 | 03 68 C3 A9 | 10 00 00 00 00 00 00 00"));
    }
    {
        SCOPED_TRACE("TextInput with an empty text: 15 bytes");
        const Bytes golden = fromHex("05 02 | 01 00 00 00 | 00 | 02 00 00 00 00 00 00 00");
        EXPECT_EQ(golden.size(), 15u);
        expectGolden(TextInput{InputSequence{1}, "", ClientTimestamp{2}}, golden);
    }
    {
        SCOPED_TRACE("SystemActionEvent");
        expectGolden(SystemActionEvent{InputSequence{3}, SystemAction::spotlight}, fromHex("06 02 | 03 00 00 00 | 06"));
    }
    {
        SCOPED_TRACE("ReleaseAllInput");
        expectGolden(ReleaseAllInput{InputSequence{7}}, fromHex("07 02 | 07 00 00 00"));
    }
}

TEST(InputMessages, PayloadSizesAreFixedExceptForText) {
    EXPECT_EQ(payloadOf(PointerMotion{}).size(), 35u);
    EXPECT_EQ(payloadOf(PointerButton{}).size(), 37u);
    EXPECT_EQ(payloadOf(ScrollEvent{}).size(), 52u);
    EXPECT_EQ(payloadOf(KeyEvent{}).size(), 18u);
    EXPECT_EQ(payloadOf(TextInput{InputSequence{}, "abc", ClientTimestamp{}}).size(), 12u + 1 + 3);
    EXPECT_EQ(payloadOf(SystemActionEvent{}).size(), 5u);
    EXPECT_EQ(payloadOf(ReleaseAllInput{}).size(), 4u);
}

TEST(InputMessages, FlagSetsAndKeyCodesKeepEveryBit) {
    const Bytes motion = fromHex("01 00 00 00 | 01 00 00 00 | 00 00 00 00 00 00 00 00 | 00 00 00 00 00 00 00 00"
                                 "| FF | FF FF | 00 00 00 00 00 00 00 00");
    const auto decoded = decodePayload<PointerMotion>(motion);
    EXPECT_EQ(decoded.buttons.rawValue, 0xFF);
    EXPECT_TRUE(decoded.buttons.contains(MouseButtons::left | MouseButtons::right | MouseButtons::middle));
    EXPECT_EQ(decoded.modifiers.rawValue, 0xFFFF);
    EXPECT_EQ(payloadOf(decoded), motion);

    const auto key = decodePayload<KeyEvent>(fromHex("00 00 00 00 | FF FF | 00 | 01 | 40 00 | 00 00 00 00 00 00 00 00"));
    EXPECT_EQ(key.keyCode, MacKeyCode{0xFFFF});
    EXPECT_TRUE(key.isRepeat);
    EXPECT_EQ(key.modifiers.rawValue, 0x40);
}

TEST(InputMessages, RejectsBadEnumerationAndBooleanBytesAsSoonAsTheyAreRead) {
    // Payloads are cut right after the offending byte: the check must come before any later read.
    const std::string event = "01 00 00 00 | 01 00 00 00 | 00 00 00 00 00 00 00 00 | 00 00 00 00 00 00 00 00";
    runDecodeErrorCases({
        {"PointerButton button 3", decoderOf<PointerButton>(), fromHex(event + "| 03"),
         WireError::invalidEnumValue("MouseButton", 3)},
        {"PointerButton button 255", decoderOf<PointerButton>(), fromHex(event + "| FF 01 01 00 00"),
         WireError::invalidEnumValue("MouseButton", 255)},
        {"PointerButton isDown 2", decoderOf<PointerButton>(), fromHex(event + "| 00 02"),
         WireError::malformed("Bool byte 2")},
        {"ScrollEvent phase 6", decoderOf<ScrollEvent>(), fromHex(event + "| 00 00 00 00 00 00 00 00 | 00 00 00 00 00 00 00 00 | 06"),
         WireError::invalidEnumValue("ScrollPhase", 6)},
        {"ScrollEvent momentum phase 4", decoderOf<ScrollEvent>(),
         fromHex(event + "| 00 00 00 00 00 00 00 00 | 00 00 00 00 00 00 00 00 | 05 04"),
         WireError::invalidEnumValue("MomentumPhase", 4)},
        {"KeyEvent isDown 2", decoderOf<KeyEvent>(), fromHex("01 00 00 00 | 24 00 | 02"),
         WireError::malformed("Bool byte 2")},
        {"KeyEvent isRepeat 9", decoderOf<KeyEvent>(), fromHex("01 00 00 00 | 24 00 | 01 | 09"),
         WireError::malformed("Bool byte 9")},
        {"SystemActionEvent action 8", decoderOf<SystemActionEvent>(), fromHex("01 00 00 00 | 08"),
         WireError::invalidEnumValue("SystemAction", 8)},
    });
}

TEST(InputMessages, TextFollowsTheStringRules) {
    runDecodeErrorCases({
        {"surrogate code point", decoderOf<TextInput>(), fromHex("01 00 00 00 | 03 ED A0 80 | 00 00 00 00 00 00 00 00"),
         WireError::invalidUTF8()},
        {"overlong form", decoderOf<TextInput>(), fromHex("01 00 00 00 | 02 C0 80 | 00 00 00 00 00 00 00 00"),
         WireError::invalidUTF8()},
        {"length above 65,536", decoderOf<TextInput>(), fromHex("01 00 00 00 | 80 01 00 01"),
         WireError::oversized("TextInput.text", 65537, 65536)},
        {"text shorter than its length", decoderOf<TextInput>(), fromHex("01 00 00 00 | 05 61 62"),
         WireError::truncated(5, 2)},
        {"client time missing", decoderOf<TextInput>(), fromHex("01 00 00 00 | 01 61 | 00 00 00"),
         WireError::truncated(8, 3)},
    });

    // The largest text travels both ways; one byte more is refused naming the field.
    const TextInput largest{InputSequence{1}, std::string(65536, 'x'), ClientTimestamp{2}};
    EXPECT_TRUE(decodePayload<TextInput>(payloadOf(largest)) == largest);
    const auto tooLong = encodeError(TextInput{InputSequence{1}, std::string(65537, 'x'), ClientTimestamp{2}});
    ASSERT_TRUE(tooLong);
    EXPECT_EQ(*tooLong, WireError::oversized("TextInput.text", 65537, 65536));

    // Malformed UTF-8 is refused on encoding too, so the peer never receives it.
    const auto malformed = encodeError(TextInput{InputSequence{1}, "\xED\xA0\x80", ClientTimestamp{2}});
    ASSERT_TRUE(malformed);
    EXPECT_EQ(*malformed, WireError::invalidUTF8());

    // A text that does not fit the room left under the writer's limit fails on the limit, before
    // its length prefix is written: 2 code bytes + 4 sequence bytes + 100 text bytes > 64.
    const auto overLimit = encodeError(TextInput{InputSequence{1}, std::string(100, 'y'), ClientTimestamp{2}}, 64);
    ASSERT_TRUE(overLimit);
    EXPECT_EQ(*overLimit, WireError::oversized("message", 106, 64));
}

TEST(InputMessages, EveryShortPayloadIsTruncated) {
    RandomValues random(11);
    expectEveryPrefixTruncated<PointerMotion>(payloadOf(random.pointerMotion()));
    expectEveryPrefixTruncated<PointerButton>(payloadOf(random.pointerButton()));
    expectEveryPrefixTruncated<ScrollEvent>(payloadOf(random.scrollEvent()));
    expectEveryPrefixTruncated<KeyEvent>(payloadOf(random.keyEvent()));
    expectEveryPrefixTruncated<TextInput>(payloadOf(TextInput{InputSequence{1}, "h\xC3\xA9llo", ClientTimestamp{3}}));
    expectEveryPrefixTruncated<SystemActionEvent>(payloadOf(random.systemActionEvent()));
    expectEveryPrefixTruncated<ReleaseAllInput>(payloadOf(random.releaseAllInput()));
}

TEST(InputMessages, RandomValuesSurviveTheirRoundTrip) {
    expectRandomRoundTrips<PointerMotion>(101, [](RandomValues& r) { return r.pointerMotion(); });
    expectRandomRoundTrips<PointerButton>(102, [](RandomValues& r) { return r.pointerButton(); });
    expectRandomRoundTrips<ScrollEvent>(103, [](RandomValues& r) { return r.scrollEvent(); });
    expectRandomRoundTrips<KeyEvent>(104, [](RandomValues& r) { return r.keyEvent(); });
    expectRandomRoundTrips<TextInput>(105, [](RandomValues& r) { return r.textInput(); });
    expectRandomRoundTrips<SystemActionEvent>(106, [](RandomValues& r) { return r.systemActionEvent(); });
    expectRandomRoundTrips<ReleaseAllInput>(107, [](RandomValues& r) { return r.releaseAllInput(); });
}

TEST(InputMessages, DecodersThrowOnlyWireErrors) {
    RandomValues random(12);
    expectOnlyWireErrors<PointerMotion>({payloadOf(random.pointerMotion())}, 1);
    expectOnlyWireErrors<PointerButton>({payloadOf(random.pointerButton())}, 2);
    expectOnlyWireErrors<ScrollEvent>({payloadOf(random.scrollEvent())}, 3);
    expectOnlyWireErrors<KeyEvent>({payloadOf(random.keyEvent())}, 4);
    expectOnlyWireErrors<TextInput>({payloadOf(random.textInput()), payloadOf(random.textInput())}, 5);
    expectOnlyWireErrors<SystemActionEvent>({payloadOf(random.systemActionEvent())}, 6);
    expectOnlyWireErrors<ReleaseAllInput>({payloadOf(random.releaseAllInput())}, 7);
}

TEST(InputEvent, DispatchesOnTheTypeCodeOfItsKind) {
    RandomValues random(21);
    const InputEvent events[] = {random.pointerMotion(), random.pointerButton(),     random.scrollEvent(),
                                 random.keyEvent(),      random.textInput(),         random.systemActionEvent(),
                                 random.releaseAllInput()};
    std::uint16_t expectedCode = 0x0201;
    for (const auto& event : events) {
        SCOPED_TRACE(expectedCode);
        EXPECT_EQ(typeCode(event), expectedCode);
        EXPECT_EQ(sequence(event), std::visit([](const auto& e) { return e.sequence; }, event));

        WireWriter writer(64, messageLimit, "message");
        encodeInputEvent(event, writer);
        const Bytes payload = writer.finish();
        EXPECT_EQ(payload, std::visit([](const auto& e) { return payloadOf(e); }, event));

        WireReader reader(payload);
        const auto decoded = decodeInputEvent(expectedCode, reader);
        ASSERT_TRUE(decoded);
        EXPECT_TRUE(*decoded == event);
        EXPECT_EQ(decoded->index(), event.index());
        EXPECT_EQ(std::hash<InputEvent>{}(*decoded), std::hash<InputEvent>{}(event));
        EXPECT_TRUE(reader.isAtEnd());
        ++expectedCode;
    }

    // Other codes are no input kind: absent, and nothing is read.
    const Bytes bytes = fromHex("07 00 00 00");
    for (const std::uint16_t code : {0x0200, 0x0208, 0x0001, 0x0301, 0x0102}) {
        WireReader reader(bytes);
        EXPECT_FALSE(decodeInputEvent(static_cast<std::uint16_t>(code), reader));
        EXPECT_EQ(reader.position(), 0);
    }
}

TEST(InputEvent, EqualityComparesFloatsAsNumbers) {
    ScrollEvent a{InputSequence{1}, DisplayID{1}, DisplayPoint{0.0, 1.0}, 0.0, 2.0, ScrollPhase::began,
                  MomentumPhase::none, KeyModifiers{}, ClientTimestamp{1}};
    ScrollEvent b = a;
    b.location.x = -0.0;
    b.deltaX = -0.0;
    EXPECT_TRUE(a == b);
    EXPECT_EQ(std::hash<ScrollEvent>{}(a), std::hash<ScrollEvent>{}(b));
    EXPECT_EQ(std::hash<InputEvent>{}(InputEvent{a}), std::hash<InputEvent>{}(InputEvent{b}));

    ScrollEvent withNaN = a;
    withNaN.deltaY = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(withNaN == withNaN);
    // A NaN is carried as it comes: its bit pattern survives the wire.
    EXPECT_EQ(payloadOf(decodePayload<ScrollEvent>(payloadOf(withNaN))), payloadOf(withNaN));

    // Same fields in different kinds are different events.
    const InputEvent release = ReleaseAllInput{InputSequence{5}};
    const InputEvent action = SystemActionEvent{InputSequence{5}, SystemAction::missionControl};
    EXPECT_FALSE(release == action);

    std::unordered_set<InputEvent> seen;
    RandomValues random(22);
    for (int i = 0; i < 50; ++i) {
        seen.insert(random.inputEvent());
    }
    EXPECT_EQ(seen.size(), 50u);
}

} // namespace
} // namespace druvel::protocol
