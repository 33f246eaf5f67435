#include "protocol/CursorMessages.h"

#include "MessageTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace druvel::protocol {
namespace {

// Little-endian float64 bytes of a few values used below.
constexpr const char* f64_0_5 = "00 00 00 00 00 00 E0 3F";
constexpr const char* f64_1 = "00 00 00 00 00 00 F0 3F";
constexpr const char* f64_1_5 = "00 00 00 00 00 00 F8 3F";
constexpr const char* f64_minus2 = "00 00 00 00 00 00 00 C0";
constexpr const char* f64_2 = "00 00 00 00 00 00 00 40";
constexpr const char* f64_4 = "00 00 00 00 00 00 10 40";
constexpr const char* f64_8 = "00 00 00 00 00 00 20 40";

const CursorPosition samplePosition{DisplayID{0x01020304}, DisplayPoint{1.5, -2.0}, true, InputSequence{7},
                                    HostTimestamp{0x1122334455667788}};

Bytes samplePositionBytes() {
    return concat({hexBytes("04 03 02 01"), hexBytes(f64_1_5), hexBytes(f64_minus2), hexBytes("01"),
                   hexBytes("07 00 00 00"), hexBytes("88 77 66 55 44 33 22 11")});
}

CursorShape sampleShape(std::optional<Bytes> png) {
    return CursorShape{0x0A0B0C0D, DisplaySize{8, 4}, DisplayPoint{1, 0.5}, std::move(png)};
}

Bytes sampleShapeHead() {
    return concat({hexBytes("0D 0C 0B 0A"), hexBytes(f64_8), hexBytes(f64_4), hexBytes(f64_1), hexBytes(f64_0_5)});
}

TEST(CursorMessages, PositionAndModeHaveTheirExactLayouts) {
    const Bytes position = samplePositionBytes();
    ASSERT_EQ(position.size(), 33u);
    expectGolden(samplePosition, position);

    expectGolden(CursorMode{CursorRenderMode::clientDrawn}, hexBytes("00"));
    expectGolden(CursorMode{CursorRenderMode::hostComposited}, hexBytes("01"));
}

TEST(CursorMessages, ShapeDistinguishesAbsentEmptyAndPresentImages) {
    const Bytes head = sampleShapeHead();
    ASSERT_EQ(head.size(), 36u);

    const Bytes absent = concat({head, hexBytes("00")});
    EXPECT_EQ(absent.size(), 37u);
    expectGolden(sampleShape(std::nullopt), absent);

    // Flag 1 with a zero-length image is a present, empty image, not an absent one.
    expectGolden(sampleShape(Bytes{}), concat({head, hexBytes("01 00")}));
    EXPECT_NE(sampleShape(Bytes{}), sampleShape(std::nullopt));

    expectGolden(sampleShape(hexBytes("89 50 4E 47")), concat({head, hexBytes("01 04 89 50 4E 47")}));
}

TEST(TextInputFocus, OptionalFramesFollowTheKind) {
    // Kind none with nothing focused: the sequence, the kind and three absent flags.
    expectGolden(TextInputFocus{0x01020304, TextInputKind::none, std::nullopt, std::nullopt, std::nullopt},
                 hexBytes("04 03 02 01 00 00 00 00"));

    const TextInputFocus full{5, TextInputKind::secure, DisplayID{7}, DisplayRect{{1, 2}, {4, 8}},
                              DisplayRect{{0.5, 1}, {1, 2}}};
    const Bytes fullBytes = concat({hexBytes("05 00 00 00 03"), hexBytes("01 07 00 00 00"), hexBytes("01"),
                                    hexBytes(f64_1), hexBytes(f64_2), hexBytes(f64_4), hexBytes(f64_8),
                                    hexBytes("01"), hexBytes(f64_0_5), hexBytes(f64_1), hexBytes(f64_1),
                                    hexBytes(f64_2)});
    ASSERT_EQ(fullBytes.size(), 76u);
    expectGolden(full, fullBytes);

    // Only the caret present.
    expectGolden(TextInputFocus{9, TextInputKind::multiLine, std::nullopt, std::nullopt, DisplayRect{{1, 2}, {4, 8}}},
                 concat({hexBytes("09 00 00 00 02 00 00 01"), hexBytes(f64_1), hexBytes(f64_2), hexBytes(f64_4),
                         hexBytes(f64_8)}));
}

TEST(CursorMessages, MalformedPayloadsAreRefused) {
    Bytes invisible2 = samplePositionBytes();
    invisible2[20] = 2;
    Bytes cutInHostTime = samplePositionBytes();
    cutInHostTime.resize(29);

    expectDecodeFailures({
        {"position visibility byte 2", invisible2, decoderOf<CursorPosition>(), WireError::malformed("Bool byte 2")},
        {"position cut inside the host time", cutInHostTime, decoderOf<CursorPosition>(), WireError::truncated(8, 4)},
        {"shape without its image flag", sampleShapeHead(), decoderOf<CursorShape>(), WireError::truncated(1, 0)},
        {"shape image flag 2", concat({sampleShapeHead(), hexBytes("02")}), decoderOf<CursorShape>(),
         WireError::malformed("Optional flag byte 2")},
        {"shape image shorter than announced", concat({sampleShapeHead(), hexBytes("01 05 89 50")}),
         decoderOf<CursorShape>(), WireError::truncated(5, 2)},
        {"mode byte 2", hexBytes("02"), decoderOf<CursorMode>(), WireError::invalidEnumValue("CursorRenderMode", 2)},
        {"empty mode", Bytes{}, decoderOf<CursorMode>(), WireError::truncated(1, 0)},
        // The kind is refused before any optional flag is looked at, even with none following.
        {"focus kind 4", hexBytes("01 00 00 00 04"), decoderOf<TextInputFocus>(),
         WireError::invalidEnumValue("TextInputKind", 4)},
        {"focus display flag 2", hexBytes("01 00 00 00 01 02"), decoderOf<TextInputFocus>(),
         WireError::malformed("Optional flag byte 2")},
        {"focus caret flag missing", hexBytes("01 00 00 00 01 00 00"), decoderOf<TextInputFocus>(),
         WireError::truncated(1, 0)},
        {"focus frame cut after ten bytes", concat({hexBytes("01 00 00 00 01 00 01"), hexBytes(f64_1), hexBytes("00 00")}),
         decoderOf<TextInputFocus>(), WireError::truncated(8, 2)},
    });
}

TEST(CursorMessages, EqualityAndHashFollowNumericValues) {
    CursorPosition negativeZero = samplePosition;
    negativeZero.location = DisplayPoint{-0.0, 0.0};
    CursorPosition positiveZero = samplePosition;
    positiveZero.location = DisplayPoint{0.0, -0.0};
    EXPECT_EQ(negativeZero, positiveZero);
    EXPECT_EQ(std::hash<CursorPosition>{}(negativeZero), std::hash<CursorPosition>{}(positiveZero));

    CursorPosition notANumber = samplePosition;
    notANumber.location.x = std::numeric_limits<double>::quiet_NaN();
    EXPECT_NE(notANumber, notANumber);

    CursorPosition hidden = samplePosition;
    hidden.isVisible = false;
    EXPECT_NE(hidden, samplePosition);
}

} // namespace
} // namespace druvel::protocol
