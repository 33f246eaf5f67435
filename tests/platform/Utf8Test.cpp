#include "platform/Utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace druvel::platform {
namespace {

struct Utf8Case {
    const char* name;
    Bytes bytes;
    bool valid;
};

TEST(Utf8, ValidatesWellFormedSequencesOnly) {
    const Utf8Case cases[] = {
        {"empty", {}, true},
        {"ascii run longer than a block", Bytes(20, 'a'), true},
        {"byte order mark", {0xEF, 0xBB, 0xBF}, true},
        {"two-byte", {0xC3, 0xA9}, true},
        {"largest code point", {0xF4, 0x8F, 0xBF, 0xBF}, true},
        {"overlong two-byte", {0xC0, 0x80}, false},
        {"overlong three-byte", {0xE0, 0x80, 0x80}, false},
        {"surrogate", {0xED, 0xA0, 0x80}, false},
        {"above U+10FFFF", {0xF4, 0x90, 0x80, 0x80}, false},
        {"stray continuation", {0x80}, false},
        {"truncated sequence", {0xE4, 0xB8}, false},
        {"bad byte after ascii block", {'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 0xFF}, false},
        {"lead byte F5", {0xF5, 0x80, 0x80, 0x80}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isValidUtf8(ByteView(c.bytes)), c.valid) << c.name;
    }
}

TEST(Utf8, TruncationLandsOnCharacterBoundary) {
    const std::string text = "ab\xE4\xB8\xAD"; // "ab" + one three-byte character
    EXPECT_EQ(truncateUtf8(text, 5), text);
    EXPECT_EQ(truncateUtf8(text, 4), "ab");
    EXPECT_EQ(truncateUtf8(text, 3), "ab");
    EXPECT_EQ(truncateUtf8(text, 2), "ab");
    EXPECT_EQ(truncateUtf8(text, 0), "");
}

} // namespace
} // namespace druvel::platform
