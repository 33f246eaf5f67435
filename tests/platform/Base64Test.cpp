#include "platform/Base64.h"

#include <gtest/gtest.h>

#include <string>

namespace druvel::platform {
namespace {

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(Base64, Rfc4648VectorsRoundTrip) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(base64Encode(bytesOf(plain)), encoded);
        EXPECT_EQ(base64Decode(encoded), bytesOf(plain)) << encoded;
    }
}

TEST(Base64, UsesTheStandardAlphabetAndPadsThirtyTwoBytesToFortyFour) {
    EXPECT_EQ(base64Encode(Bytes{0xFB, 0xFF, 0xBF}), "+/+/");
    EXPECT_EQ(base64Decode("+/+/"), (Bytes{0xFB, 0xFF, 0xBF}));
    const std::string text = base64Encode(Bytes(32, 0xAB));
    EXPECT_EQ(text.size(), 44u);
    EXPECT_EQ(text.back(), '=');
    EXPECT_NE(text[42], '=');
}

TEST(Base64, RejectsTextThatIsNotCanonicalPaddedBase64) {
    const char* rejected[] = {
        "Zg",        // padding missing
        "Zg=",       // padding short
        "Zm9",       // length not a multiple of four
        "Zg===",     // too much padding
        "Zg==Zg==",  // padding in the middle
        "Z===",      // three padding characters
        "====",      // padding only
        "Z=g=",      // misplaced padding
        "Zh==",      // non-zero bits under the padding
        "Zm9=",      // non-zero bits under the padding
        "Zm9v\n",    // line break
        "Zm 9",      // space
        "Zm-_",      // URL-safe alphabet
        "Zm9v====",  // a padding-only quantum
        "Zm9*",      // not in the alphabet
    };
    for (const char* text : rejected) {
        EXPECT_EQ(base64Decode(text), std::nullopt) << text;
    }
    EXPECT_EQ(base64Decode(std::string_view("Zg=\0", 4)), std::nullopt);
}

} // namespace
} // namespace druvel::platform
