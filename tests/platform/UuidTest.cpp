#include "platform/Uuid.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace druvel::platform {
namespace {

constexpr Uuid sample{{0xE6, 0x21, 0xE1, 0xF8, 0xC3, 0x6C, 0x49, 0x5A, 0x93, 0xFC, 0x0C, 0x24, 0x7A,
                       0x3E, 0x6E, 0x5F}};

TEST(Uuid, ParsesEitherCaseAndWritesUpperCase) {
    for (const char* text : {"E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "e621e1f8-c36c-495a-93fc-0c247a3e6e5f",
                             "e621E1f8-C36c-495a-93Fc-0c247A3E6e5F"}) {
        const auto parsed = Uuid::parse(text);
        ASSERT_TRUE(parsed.has_value()) << text;
        EXPECT_EQ(*parsed, sample);
        EXPECT_EQ(parsed->text(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    }
    EXPECT_EQ(Uuid{}.text(), "00000000-0000-0000-0000-000000000000");
}

TEST(Uuid, RejectsEveryOtherText) {
    const char* rejected[] = {
        "",
        "E621E1F8C36C495A93FC0C247A3E6E5F",
        "{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}",
        "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
        "E621E1F8-C36C-495A-93FC-0C247A3E6E5F0",
        "E621E1F8-C36C-495A-93FC0-C247A3E6E5F",
        "E621E1F8-C36C-495A-93FC-0C247A3E6E5G",
        " E621E1F8-C36C-495A-93FC-0C247A3E6E5",
        "E621E1F8_C36C_495A_93FC_0C247A3E6E5F",
        "+621E1F8-C36C-495A-93FC-0C247A3E6E5F",
        "urn:uuid:E621E1F8-C36C-495A-93FC-0C247A3E6E5F",
    };
    for (const char* text : rejected) {
        EXPECT_EQ(Uuid::parse(text), std::nullopt) << text;
    }
}

TEST(Uuid, RandomValuesAreVersionFourAndDistinct) {
    std::unordered_set<Uuid> seen;
    for (int i = 0; i < 64; ++i) {
        const Uuid uuid = Uuid::random();
        EXPECT_EQ(uuid.bytes[6] >> 4, 4);
        EXPECT_EQ(uuid.bytes[8] >> 6, 0b10);
        EXPECT_EQ(Uuid::parse(uuid.text()), uuid);
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 64u);
}

TEST(Uuid, EqualValuesHashAlike) {
    Uuid other = sample;
    EXPECT_EQ(std::hash<Uuid>{}(other), std::hash<Uuid>{}(sample));
    other.bytes[15] ^= 1;
    EXPECT_NE(other, sample);
}

} // namespace
} // namespace druvel::platform
