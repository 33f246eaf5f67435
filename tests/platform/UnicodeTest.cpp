#include "platform/Unicode.h"

#include <gtest/gtest.h>

namespace druvel::platform {
namespace {

TEST(Unicode, NfcComposesReordersAndMapsSingletons) {
    const std::pair<std::string, std::string> cases[] = {
        {"Ame\u0301lie", "Am\u00E9lie"},             // e + combining acute -> precomposed
        {"Am\u00E9lie", "Am\u00E9lie"},              // already composed: unchanged
        {"a\u0302\u0323", "\u1EAD"},                 // marks reordered by class, then composed
        {"\u212B", "\u00C5"},                        // ANGSTROM SIGN -> A with ring
        {"\u1112\u1161\u11AB", "\uD55C"},            // Hangul jamo -> syllable
        {"\uFB01", "\uFB01"},                        // compatibility ligature stays
        {std::string("a\0b", 3), std::string("a\0b", 3)}, // NUL is kept
        {"", ""},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(nfc(input), expected) << input;
    }
}

TEST(Unicode, IllFormedInputBecomesReplacementCharacters) {
    EXPECT_EQ(nfc("a\xFF" "b"), "a\uFFFD" "b");
    EXPECT_EQ(nfc("e\xCC"), "e\uFFFD");
}

TEST(Unicode, CanonicalEquivalenceIsNotCompatibilityEquivalence) {
    EXPECT_TRUE(canonicallyEquivalent("Ame\u0301lie's phone", "Am\u00E9lie's phone"));
    EXPECT_TRUE(canonicallyEquivalent("\u212A", "K")); // KELVIN SIGN
    EXPECT_FALSE(canonicallyEquivalent("\uFB01", "fi"));
    EXPECT_FALSE(canonicallyEquivalent("Amelie", "Am\u00E9lie"));
    EXPECT_FALSE(canonicallyEquivalent("abc", "ABC"));
}

} // namespace
} // namespace druvel::platform
