#include "platform/Hex.h"
#include "protocol/DisplayInfo.h"
#include "protocol/Geometry.h"
#include "protocol/WireError.h"
#include "protocol/WireReader.h"
#include "protocol/WireWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

namespace druvel::protocol {
namespace {

Bytes hex(std::string_view text) { return platform::hexDecode(text).value(); }

template <class T>
Bytes encoded(const T& value) {
    WireWriter writer(64, 262144, "message");
    value.encode(writer);
    return writer.finish();
}

template <class T>
T decoded(const Bytes& bytes) {
    WireReader reader(bytes);
    return T::decode(reader);
}

template <class T>
WireError decodeError(const Bytes& bytes) {
    try {
        decoded<T>(bytes);
    } catch (const WireError& error) {
        return error;
    }
    ADD_FAILURE() << "decoding succeeded";
    return WireError::malformed("no error");
}

UUID uuidFromHex(std::string_view text) {
    UUID uuid;
    const Bytes bytes = hex(text);
    std::copy(bytes.begin(), bytes.end(), uuid.bytes.begin());
    return uuid;
}

// A laptop panel placed to the left of the main display.
DisplayInfo builtInDisplay() {
    return DisplayInfo{
        .id = DisplayID{69733382},
        .uuid = uuidFromHex("37D8832A2D6602CAB9F78F30A301B230"),
        .name = "Built-in Retina Display",
        .size = {1512, 982},
        .pixelSize = {3024, 1964},
        .backingScale = 2,
        .refreshRate = 120,
        .isMain = true,
        .arrangementOrigin = {-1512, -0.5},
    };
}

const std::string builtInDisplayHex =
    "060c2804"                                         // id 69733382
    "37d8832a2d6602cab9f78f30a301b230"                 // uuid
    "17" "4275696c742d696e20526574696e6120446973706c6179" // name, 23 bytes
    "0000000000a09740" "0000000000b08e40"              // size 1512 x 982
    "d00b0000" "ac070000"                              // pixels 3024 x 1964
    "0000000000000040"                                 // backing scale 2
    "0000000000005e40"                                 // 120 Hz
    "01"                                               // main
    "0000000000a097c0" "000000000000e0bf";             // origin (-1512, -0.5)

DisplayInfo plainDisplay() {
    return DisplayInfo{
        .id = DisplayID{2},
        .uuid = UUID{},
        .name = "",
        .size = {1920, 1080},
        .pixelSize = {1920, 1080},
        .backingScale = 1,
        .refreshRate = 59.94,
        .isMain = false,
        .arrangementOrigin = DisplayPoint::zero(),
    };
}

TEST(DisplayInfoBinary, GoldenBytesBothWays) {
    const Bytes golden = hex(builtInDisplayHex);
    ASSERT_EQ(golden.size(), 101u);
    EXPECT_EQ(encoded(builtInDisplay()), golden);
    EXPECT_EQ(decoded<DisplayInfo>(golden), builtInDisplay());

    // With an empty name the record is its fixed 77 bytes plus the one-byte length.
    const Bytes plain = hex("02000000" "00000000000000000000000000000000" "00"
                            "0000000000009e40" "0000000000e09040"
                            "80070000" "38040000"
                            "000000000000f03f" "b81e85eb51f84d40"
                            "00"
                            "0000000000000000" "0000000000000000");
    ASSERT_EQ(plain.size(), 78u);
    EXPECT_EQ(encoded(plainDisplay()), plain);
    EXPECT_EQ(decoded<DisplayInfo>(plain), plainDisplay());
}

TEST(DisplayInfoBinary, BytesLeftAfterTheRecordAreNotRead) {
    Bytes bytes = hex(builtInDisplayHex);
    bytes.push_back(0xAA);
    WireReader reader(bytes);
    EXPECT_EQ(DisplayInfo::decode(reader), builtInDisplay());
    EXPECT_EQ(reader.remaining(), 1);
}

TEST(DisplayInfoBinary, TruncatedInputNamesTheFieldWidthAndBytesLeft) {
    const Bytes golden = hex(builtInDisplayHex);
    struct Case {
        std::size_t length;
        WireError expected;
    };
    const Case cases[] = {
        {0, WireError::truncated(4, 0)},    // id
        {3, WireError::truncated(4, 3)},    // id
        {10, WireError::truncated(16, 6)},  // uuid
        {20, WireError::truncated(1, 0)},   // name length
        {30, WireError::truncated(23, 9)},  // name bytes
        {50, WireError::truncated(8, 6)},   // size width
        {56, WireError::truncated(8, 4)},   // size height, read on its own
        {64, WireError::truncated(4, 0)},   // pixel height
        {70, WireError::truncated(8, 2)},   // backing scale
        {84, WireError::truncated(1, 0)},   // isMain
        {100, WireError::truncated(8, 7)},  // origin y
    };
    for (const auto& c : cases) {
        const Bytes cut(golden.begin(), golden.begin() + static_cast<std::ptrdiff_t>(c.length));
        EXPECT_EQ(decodeError<DisplayInfo>(cut), c.expected) << "length " << c.length;
    }
}

TEST(DisplayInfoBinary, RejectsBadMainFlagAndBadName) {
    Bytes badFlag = hex(builtInDisplayHex);
    badFlag[84] = 2;
    EXPECT_EQ(decodeError<DisplayInfo>(badFlag), WireError::malformed("Bool byte 2"));

    Bytes badUtf8 = hex(builtInDisplayHex);
    badUtf8[21] = 0xC0;
    badUtf8[22] = 0x80; // overlong NUL
    EXPECT_EQ(decodeError<DisplayInfo>(badUtf8), WireError::invalidUTF8());

    // A name length of 65,537 is refused before the name's bytes are looked at.
    Bytes tooLong = hex("01000000" "00000000000000000000000000000000" "80010001");
    EXPECT_EQ(decodeError<DisplayInfo>(tooLong), WireError::oversized("DisplayInfo.name", 65537, 65536));
}

TEST(DisplayInfoBinary, NameLimitHoldsOnBothSides) {
    DisplayInfo info = plainDisplay();
    info.name = std::string(65536, 'a');
    EXPECT_EQ(decoded<DisplayInfo>(encoded(info)), info);

    info.name.push_back('a');
    try {
        encoded(info);
        ADD_FAILURE() << "a 65,537-byte name was encoded";
    } catch (const WireError& error) {
        EXPECT_EQ(error, WireError::oversized("DisplayInfo.name", 65537, 65536));
    }
}

TEST(GeometryBinary, GoldenBytesAndExtremesRoundTrip) {
    const DisplayRect rect{{1.5, -2.25}, {3840, 2160}};
    const Bytes rectBytes = hex("000000000000f83f" "00000000000002c0" "000000000000ae40" "0000000000e0a040");
    EXPECT_EQ(encoded(rect), rectBytes);
    EXPECT_EQ(decoded<DisplayRect>(rectBytes), rect);

    const PixelSize extremes{-1, std::numeric_limits<std::int32_t>::max()};
    const Bytes pixelBytes = hex("ffffffff" "ffffff7f");
    EXPECT_EQ(encoded(extremes), pixelBytes);
    EXPECT_EQ(decoded<PixelSize>(pixelBytes), extremes);

    // Any float64 bit pattern is accepted, an infinity included.
    const Bytes infinite = hex("000000000000f07f" "000000000000f0ff");
    EXPECT_EQ(decoded<DisplaySize>(infinite),
              (DisplaySize{std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}));

    EXPECT_EQ(decodeError<DisplayRect>(hex("000000000000f83f" "00000000000002c0" "00000000")),
              WireError::truncated(8, 4));
}

TEST(GeometryValues, NumericEqualityAndMatchingHashes) {
    const DisplayPoint positive{0.0, 1.0};
    const DisplayPoint negative{-0.0, 1.0};
    EXPECT_EQ(positive, negative);
    EXPECT_EQ(std::hash<DisplayPoint>{}(positive), std::hash<DisplayPoint>{}(negative));

    const DisplayPoint nan{std::nan(""), 0};
    EXPECT_FALSE(nan == nan);

    // The same holds for the records that embed geometry.
    DisplayInfo a = builtInDisplay();
    DisplayInfo b = builtInDisplay();
    a.arrangementOrigin = {0.0, 0.0};
    b.arrangementOrigin = {-0.0, -0.0};
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<DisplayInfo>{}(a), std::hash<DisplayInfo>{}(b));
    b.refreshRate = std::nan("");
    EXPECT_NE(b, b);
}

} // namespace
} // namespace druvel::protocol
