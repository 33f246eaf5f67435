#include "platform/Hex.h"

#include <gtest/gtest.h>

namespace druvel::platform {
namespace {

TEST(Hex, EncodesLowercaseTwoDigitsPerByte) {
    EXPECT_EQ(hexEncode(Bytes{}), "");
    EXPECT_EQ(hexEncode(Bytes{0x00, 0x0F, 0xA5, 0xFF, 0x10}), "000fa5ff10");
}

TEST(Hex, DecodesEitherCaseAndRoundTrips) {
    EXPECT_EQ(hexDecode(""), Bytes{});
    EXPECT_EQ(hexDecode("000fA5Ff10"), (Bytes{0x00, 0x0F, 0xA5, 0xFF, 0x10}));
    Bytes all(256);
    for (int i = 0; i < 256; ++i) {
        all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    }
    EXPECT_EQ(hexDecode(hexEncode(all)), all);
}

TEST(Hex, RejectsAnythingButPairsOfHexDigits) {
    for (const char* text : {"a", "abc", "0g", "g0", " 00", "00 ", "0x00", "-1", "ab:cd"}) {
        EXPECT_EQ(hexDecode(text), std::nullopt) << text;
    }
    EXPECT_EQ(hexDecode(std::string_view("0\0", 2)), std::nullopt);
}

} // namespace
} // namespace druvel::platform
