#include "platform/Hex.h"
#include "platform/JsonReader.h"
#include "platform/JsonWriter.h"
#include "protocol/DisplayInfo.h"
#include "protocol/Geometry.h"
#include "protocol/WireError.h"
#include "protocol/WireReader.h"
#include "protocol/WireWriter.h"

#include "JsonTestSupport.h"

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

namespace druvel::protocol {
namespace {

using platform::JsonDecodingError;

const std::string builtInDisplayJson =
    R"({"id":69733382,"uuid":"37D8832A-2D66-02CA-B9F7-8F30A301B230","name":"Built-in Retina Display",)"
    R"("size":{"width":1512,"height":982},"pixelSize":{"width":3024,"height":1964},"backingScale":2,)"
    R"("refreshRate":120,"isMain":true,"arrangementOrigin":{"x":-1512,"y":-0.5}})";

nlohmann::json builtInDocument() { return nlohmann::json::parse(builtInDisplayJson); }

TEST(DisplayInfoJson, GoldenTextBothWays) {
    EXPECT_EQ(platform::encodeJsonText(builtInDisplay()), builtInDisplayJson);
    EXPECT_EQ(platform::decodeJsonText<DisplayInfo>(builtInDisplayJson), builtInDisplay());

    EXPECT_EQ(platform::encodeJsonText(plainDisplay()),
              R"({"id":2,"uuid":"00000000-0000-0000-0000-000000000000","name":"",)"
              R"("size":{"width":1920,"height":1080},"pixelSize":{"width":1920,"height":1080},)"
              R"("backingScale":1,"refreshRate":59.94,"isMain":false,"arrangementOrigin":{"x":0,"y":0}})");
    EXPECT_EQ(platform::decodeJsonText<DisplayInfo>(platform::encodeJsonText(plainDisplay())), plainDisplay());
}

TEST(DisplayInfoJson, KeyOrderUnknownKeysAndLowerCaseUuidAreAccepted) {
    const std::string reordered =
        R"({"isMain":true,"comment":"ignored","arrangementOrigin":{"y":-0.5,"x":-1512,"z":1},)"
        R"("refreshRate":120,"backingScale":2.0,"pixelSize":{"height":1964,"width":3024},)"
        R"("size":{"height":982,"width":1512},"name":"Built-in Retina Display",)"
        R"("uuid":"37d8832a-2d66-02ca-b9f7-8f30a301b230","id":69733382})";
    const DisplayInfo decoded = platform::decodeJsonText<DisplayInfo>(reordered);
    EXPECT_EQ(decoded, builtInDisplay());
    // Written back in upper case.
    EXPECT_EQ(platform::encodeJsonText(decoded), builtInDisplayJson);
}

TEST(DisplayInfoJson, EveryKeyIsRequiredAndNullIsNotAValue) {
    for (const char* key : {"id", "uuid", "name", "size", "pixelSize", "backingScale", "refreshRate", "isMain",
                            "arrangementOrigin"}) {
        nlohmann::json missing = builtInDocument();
        missing.erase(key);
        const auto absent = jsonError<DisplayInfo>(missing.dump());
        EXPECT_EQ(absent.errorCase(), JsonDecodingError::Case::keyNotFound) << key;
        EXPECT_EQ(absent.path(), key);

        nlohmann::json null = builtInDocument();
        null[key] = nullptr;
        const auto nulled = jsonError<DisplayInfo>(null.dump());
        EXPECT_EQ(nulled.errorCase(), JsonDecodingError::Case::valueNotFound) << key;
        EXPECT_EQ(nulled.path(), key);
    }
    nlohmann::json nested = builtInDocument();
    nested["pixelSize"].erase("height");
    EXPECT_EQ(jsonError<DisplayInfo>(nested.dump()).path(), "pixelSize.height");
}

TEST(DisplayInfoJson, ValuesOfTheWrongShapeAreRefused) {
    struct Case {
        const char* key;
        nlohmann::json value;
    };
    const Case cases[] = {
        {"id", -1},
        {"id", 4294967296LL},
        {"id", 1.5},
        {"id", "1"},
        {"uuid", "37D8832A2D6602CAB9F78F30A301B230"},
        {"uuid", "{37D8832A-2D66-02CA-B9F7-8F30A301B230}"},
        {"uuid", "37D8832A-2D66-02CA-B9F7-8F30A301B23G"},
        {"name", 5},
        {"backingScale", "2"},
        {"isMain", 1},
        {"isMain", "true"},
        {"pixelSize", {{"width", 2147483648LL}, {"height", 1}}},
        {"size", {1512, 982}},
    };
    for (const auto& c : cases) {
        nlohmann::json document = builtInDocument();
        document[c.key] = c.value;
        const auto error = jsonError<DisplayInfo>(document.dump());
        EXPECT_NE(error.errorCase(), JsonDecodingError::Case::keyNotFound) << c.key << " " << c.value.dump();
        EXPECT_TRUE(error.path().starts_with(c.key)) << error.description();
    }
}

TEST(DisplayInfoJson, NonFiniteNumbersCannotBeWritten) {
    DisplayInfo info = builtInDisplay();
    info.refreshRate = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(platform::encodeJsonText(info), platform::JsonEncodingError);
    info = builtInDisplay();
    info.arrangementOrigin.x = std::numeric_limits<double>::infinity();
    EXPECT_THROW(platform::encodeJsonText(info), platform::JsonEncodingError);
}

TEST(GeometryJson, FormsAndFailures) {
    EXPECT_EQ(platform::encodeJsonText(DisplayPoint::zero()), R"({"x":0,"y":0})");
    EXPECT_EQ(platform::decodeJsonText<DisplayPoint>(R"({"x":0,"y":0})"), DisplayPoint::zero());

    const DisplayRect rect{{1.5, -2.25}, {3840, 2160}};
    const std::string rectJson = R"({"origin":{"x":1.5,"y":-2.25},"size":{"width":3840,"height":2160}})";
    EXPECT_EQ(platform::encodeJsonText(rect), rectJson);
    EXPECT_EQ(platform::decodeJsonText<DisplayRect>(rectJson), rect);
    EXPECT_EQ(jsonError<DisplayRect>(R"({"origin":{"x":1.5,"y":-2.25}})").errorCase(),
              JsonDecodingError::Case::keyNotFound);

    const PixelSize extremes{-1, std::numeric_limits<std::int32_t>::max()};
    EXPECT_EQ(platform::encodeJsonText(extremes), R"({"width":-1,"height":2147483647})");
    EXPECT_EQ(platform::decodeJsonText<PixelSize>(R"({"width":-1,"height":2147483647})"), extremes);
    EXPECT_EQ(jsonError<PixelSize>(R"({"width":-2147483649,"height":0})").path(), "width");
    EXPECT_EQ(jsonError<PixelSize>(R"({"width":1.25,"height":0})").path(), "width");

    // A size is an object, not a pair.
    EXPECT_EQ(jsonError<DisplaySize>("[1,2]").errorCase(), JsonDecodingError::Case::typeMismatch);
}

} // namespace
} // namespace druvel::protocol
