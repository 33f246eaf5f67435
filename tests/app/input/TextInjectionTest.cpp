#include "app/input/InputInjectionEngine.h"
#include "app/input/TextChunker.h"

#include "tests/app/input/InputTestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace druvel::input {
namespace {

using namespace testing;
using TextChunker::ReturnKey;
using TextChunker::Segment;
using TextChunker::Unicode;

Segment chunk(const std::u16string& units) { return Unicode{units}; }

std::string repeated(char letter, std::size_t count) { return std::string(count, letter); }

TEST(TextChunkerTest, CutsAtCharactersAndLineBreaks) {
    const std::string a19 = repeated('a', 19);
    // A letter followed by 25 combining acute accents: one character of 26 units.
    std::string stacked = "e";
    std::u16string stackedUnits = u"e";
    for (int i = 0; i < 25; ++i) {
        stacked += "\xCC\x81";
        stackedUnits += u'\u0301';
    }
    struct Row {
        std::string text;
        std::vector<Segment> expected;
    };
    const std::vector<Row> rows{
        {"", {}},
        {"abcde\nfghij", {chunk(u"abcde"), ReturnKey{}, chunk(u"fghij")}},
        {"a\r\nb", {chunk(u"a"), ReturnKey{}, chunk(u"b")}},
        {"a\rb", {chunk(u"a"), ReturnKey{}, chunk(u"b")}},
        {"\n\n", {ReturnKey{}, ReturnKey{}}},
        {"\n\r", {ReturnKey{}, ReturnKey{}}}, // LF then CR: two breaks, not one pair
        {repeated('x', 45), {chunk(std::u16string(20, u'x')), chunk(std::u16string(20, u'x')),
                             chunk(std::u16string(5, u'x'))}},
        {repeated('x', 20), {chunk(std::u16string(20, u'x'))}},
        {a19 + "\xF0\x9F\x98\x80" + "b", {chunk(std::u16string(19, u'a')), chunk(u"\U0001F600b")}},
        {"ab" + stacked + "cd", {chunk(u"ab"), chunk(stackedUnits.substr(0, 20)), chunk(stackedUnits.substr(20)),
                                 chunk(u"cd")}},
        // A family emoji (8 units) and a flag (4 units) are single characters: never split.
        {repeated('a', 15) + "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7" +
             "\xF0\x9F\x87\xB9\xF0\x9F\x87\xBC",
         {chunk(std::u16string(15, u'a')), chunk(u"\U0001F468\u200D\U0001F469\u200D\U0001F467\U0001F1F9\U0001F1FC")}},
        // The vertical tab and the line separator are no line breaks.
        {"a\vb\u2028c", {chunk(u"a\vb\u2028c")}},
        // Ill-formed UTF-8 is typed as U+FFFD.
        {"a\xFF" "b", {chunk(u"a\uFFFDb")}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(TextChunker::segments(row.text, TextChunker::chunkLimit), row.expected)
            << "row " << (&row - rows.data());
    }
}

TEST(TextChunkerTest, ALongClusterSplitsOnlyBetweenScalars) {
    // "e" followed by nine combining marks of the supplementary planes (2 units each): 19 units.
    std::string text = "e";
    for (int i = 0; i < 9; ++i) {
        text += "\xF0\x9D\x85\xA5"; // U+1D165 MUSICAL SYMBOL COMBINING STEM
    }
    const auto segments = TextChunker::segments(text, 4);
    std::vector<std::size_t> sizes;
    for (const auto& segment : segments) {
        const auto& units = std::get<Unicode>(segment).units;
        sizes.push_back(units.size());
        EXPECT_FALSE(units.front() >= 0xDC00 && units.front() <= 0xDFFF) << "starts inside a surrogate pair";
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{3, 4, 4, 4, 4}));
    EXPECT_THROW(TextChunker::segments("ab", 1), std::invalid_argument);
}

class TextInjectionTest : public ::testing::Test {
protected:
    EngineHarness h;
    InputInjectionEngine& engine = *h.engine;
};

SyntheticEvent typed(bool down, const std::u16string& units) {
    SyntheticEvent e = plainKey(down, 0x00, 0x100);
    e.unicodeString = units;
    return e;
}

TEST_F(TextInjectionTest, TenLettersAreOneKeyDownAndOneKeyUp) {
    EXPECT_TRUE(engine.apply(protocol::TextInput{InputSequence{4}, "helloworld", {}}));
    EXPECT_EQ(h.posted(), (std::vector<SyntheticEvent>{typed(true, u"helloworld"), typed(false, u"helloworld")}));
    EXPECT_EQ(engine.lastApplied(), InputSequence{4});
}

TEST_F(TextInjectionTest, LineBreaksAreReturnTapsBetweenTheChunks) {
    engine.apply(protocol::TextInput{InputSequence{1}, "ab\r\nc", {}});
    EXPECT_EQ(h.posted(), (std::vector<SyntheticEvent>{typed(true, u"ab"), typed(false, u"ab"),
                                                       plainKey(true, 0x24, 0x100), plainKey(false, 0x24, 0x100),
                                                       typed(true, u"c"), typed(false, u"c")}));
}

TEST_F(TextInjectionTest, AnEmptyTextPostsNothingButCountsAsApplied) {
    EXPECT_TRUE(engine.apply(protocol::TextInput{InputSequence{9}, "", {}}));
    EXPECT_TRUE(h.posted().empty());
    EXPECT_EQ(engine.lastApplied(), InputSequence{9});
}

TEST_F(TextInjectionTest, TextStopsARunningRepeat) {
    engine.apply(keyEvent(1, 0x04, true));
    ASSERT_EQ(engine.repeatingKey(), std::uint16_t{0x04});
    h.posted();
    engine.apply(protocol::TextInput{InputSequence{2}, "x", {}});
    EXPECT_FALSE(engine.repeatingKey());
    h.executor.advance(2'000'000); // two seconds: no repeat fires
    EXPECT_EQ(h.posted(), (std::vector<SyntheticEvent>{typed(true, u"x"), typed(false, u"x")}));
    EXPECT_EQ(engine.heldKeys(), std::vector<std::uint16_t>{0x04});
}

TEST_F(TextInjectionTest, HeldModifierKeysAreLetGoAroundTheTextAndPressedAgain) {
    // The client holds right Control and left Shift: on X they would turn typing into shortcuts.
    engine.apply(keyEvent(1, 0x3E, true, KeyModifiers::control));
    engine.apply(keyEvent(2, 0x38, true, KeyModifiers::control | KeyModifiers::shift));
    h.posted();
    engine.apply(protocol::TextInput{InputSequence{3}, "a\n", {}});
    EXPECT_EQ(h.posted(), (std::vector<SyntheticEvent>{
                              flagsChanged(0x38, 0x42100), flagsChanged(0x3E, 0x100), typed(true, u"a"),
                              typed(false, u"a"), plainKey(true, 0x24, 0x100), plainKey(false, 0x24, 0x100),
                              flagsChanged(0x3E, 0x42100), flagsChanged(0x38, 0x62102)}));
    EXPECT_EQ(engine.heldModifierKeys(), (std::vector<std::uint16_t>{0x3E, 0x38}));
    // An empty text touches nothing.
    engine.apply(protocol::TextInput{InputSequence{4}, "", {}});
    EXPECT_TRUE(h.posted().empty());
}

TEST_F(TextInjectionTest, AKeyboardEventThatCannotBeCreatedIsSkipped) {
    h.source->failKeyboard = true;
    engine.apply(protocol::TextInput{InputSequence{1}, "ab\nc", {}});
    EXPECT_TRUE(h.posted().empty());
    h.source->failKeyboard = false;
    engine.apply(protocol::TextInput{InputSequence{2}, "c", {}});
    EXPECT_EQ(h.posted(), (std::vector<SyntheticEvent>{typed(true, u"c"), typed(false, u"c")}));
}

} // namespace
} // namespace druvel::input
