#include "protocol/FeatureFlags.h"
#include "protocol/HostPermissionState.h"
#include "protocol/KeyModifiers.h"
#include "protocol/MacKeyCode.h"
#include "protocol/MouseButtons.h"
#include "protocol/VideoFrameFlags.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <unordered_set>
#include <utility>

namespace druvel::protocol {
namespace {

TEST(FlagSets, HostAdvertisedSetIsTheFiveNamedFlags) {
    const FeatureFlags advertised{0x73};
    EXPECT_EQ(advertised, (FeatureFlags{FeatureFlags::detailLayer, FeatureFlags::clientCursor, FeatureFlags::ltr,
                                        FeatureFlags::hostAdvertised, FeatureFlags::textInputFocus}));
    for (auto flag : {FeatureFlags::detailLayer, FeatureFlags::clientCursor, FeatureFlags::ltr,
                      FeatureFlags::hostAdvertised, FeatureFlags::textInputFocus}) {
        EXPECT_TRUE(advertised.contains(flag)) << flag.rawValue;
    }
    for (auto flag : {FeatureFlags::clipboardText, FeatureFlags::clipboardImage, FeatureFlags::clipboardJPEG}) {
        EXPECT_FALSE(advertised.contains(flag)) << flag.rawValue;
    }
}

TEST(FlagSets, BuildingFromARepeatedListIsTheUnion) {
    const KeyModifiers modifiers{KeyModifiers::shift, KeyModifiers::command, KeyModifiers::shift};
    EXPECT_EQ(modifiers.rawValue, 0x9);
    EXPECT_TRUE(KeyModifiers{}.isEmpty());
    EXPECT_EQ(KeyModifiers{}.rawValue, 0);
}

TEST(FlagSets, SetOperationsKeepUnnamedBits) {
    const FeatureFlags withUnknown{0x173};
    EXPECT_EQ(withUnknown.subtracting(FeatureFlags::ltr).rawValue, 0x163u);
    EXPECT_EQ((withUnknown & FeatureFlags{0x101}).rawValue, 0x101u);
    EXPECT_EQ((FeatureFlags::clipboardText | FeatureFlags{0x8000}).rawValue, 0x8004u);
    EXPECT_TRUE(FeatureFlags{0x100}.isSubset(withUnknown));
    EXPECT_FALSE(withUnknown.isSubset(FeatureFlags{0x73}));
    // contains() asks for every bit of its argument.
    EXPECT_FALSE(withUnknown.contains(FeatureFlags::ltr | FeatureFlags::clipboardText));

    MouseButtons held{MouseButtons::left};
    held |= MouseButtons::middle;
    EXPECT_EQ(held.rawValue, 0x5);
    held.remove(MouseButtons::left);
    EXPECT_EQ(held, MouseButtons::middle);
    held &= MouseButtons::right;
    EXPECT_TRUE(held.isEmpty());

    HostPermissionState all{0xFF};
    all.remove(HostPermissionState::screenRecording);
    EXPECT_EQ(all.rawValue, 0xFE);
    EXPECT_TRUE(all.contains(HostPermissionState::postEvents));

    VideoFrameFlags frame{VideoFrameFlags::keyframe};
    frame.insert(VideoFrameFlags::ltrFrame);
    EXPECT_EQ(frame.rawValue, 0x3);
}

TEST(FlagSets, HashByRawValue) {
    std::unordered_set<KeyModifiers> sets{KeyModifiers{0x9}, KeyModifiers::shift | KeyModifiers::command};
    EXPECT_EQ(sets.size(), 1u);
}

TEST(FlagSets, NamedFlagsHaveTheirWireBits) {
    const std::pair<std::uint32_t, std::uint32_t> bits[] = {
        {FeatureFlags::detailLayer.rawValue, 0x1},     {FeatureFlags::clientCursor.rawValue, 0x2},
        {FeatureFlags::clipboardText.rawValue, 0x4},   {FeatureFlags::clipboardImage.rawValue, 0x8},
        {FeatureFlags::ltr.rawValue, 0x10},            {FeatureFlags::hostAdvertised.rawValue, 0x20},
        {FeatureFlags::textInputFocus.rawValue, 0x40}, {FeatureFlags::clipboardJPEG.rawValue, 0x80},
        {HostPermissionState::screenRecording.rawValue, 0x1}, {HostPermissionState::postEvents.rawValue, 0x2},
        {KeyModifiers::shift.rawValue, 0x1},           {KeyModifiers::control.rawValue, 0x2},
        {KeyModifiers::option.rawValue, 0x4},          {KeyModifiers::command.rawValue, 0x8},
        {KeyModifiers::capsLock.rawValue, 0x10},       {KeyModifiers::function.rawValue, 0x20},
        {MouseButtons::left.rawValue, 0x1},            {MouseButtons::right.rawValue, 0x2},
        {MouseButtons::middle.rawValue, 0x4},
        {VideoFrameFlags::keyframe.rawValue, 0x1},     {VideoFrameFlags::ltrFrame.rawValue, 0x2},
        {VideoFrameFlags::refinement.rawValue, 0x4},   {VideoFrameFlags::ltrRefresh.rawValue, 0x8},
    };
    for (std::size_t i = 0; i < std::size(bits); ++i) {
        EXPECT_EQ(bits[i].first, bits[i].second) << "row " << i;
    }
}

TEST(MacKeyCodes, EveryValueIsAKeyCodeAndNamedCodesMatchTheKeyboard) {
    EXPECT_EQ(MacKeyCode{0xFFFF}.rawValue, 0xFFFF);
    const std::pair<MacKeyCode, std::uint16_t> named[] = {
        {MacKeyCode::returnKey, 0x24},    {MacKeyCode::tab, 0x30},          {MacKeyCode::space, 0x31},
        {MacKeyCode::deleteKey, 0x33},    {MacKeyCode::escape, 0x35},       {MacKeyCode::rightCommand, 0x36},
        {MacKeyCode::command, 0x37},      {MacKeyCode::shift, 0x38},        {MacKeyCode::capsLock, 0x39},
        {MacKeyCode::option, 0x3A},       {MacKeyCode::control, 0x3B},      {MacKeyCode::rightShift, 0x3C},
        {MacKeyCode::rightOption, 0x3D},  {MacKeyCode::rightControl, 0x3E}, {MacKeyCode::function, 0x3F},
        {MacKeyCode::home, 0x73},         {MacKeyCode::pageUp, 0x74},       {MacKeyCode::forwardDelete, 0x75},
        {MacKeyCode::end, 0x77},          {MacKeyCode::pageDown, 0x79},     {MacKeyCode::leftArrow, 0x7B},
        {MacKeyCode::rightArrow, 0x7C},   {MacKeyCode::downArrow, 0x7D},    {MacKeyCode::upArrow, 0x7E},
    };
    ASSERT_EQ(std::size(named), 24u);
    for (const auto& [key, code] : named) {
        EXPECT_EQ(key.rawValue, code) << std::hex << code;
    }
    std::unordered_set<MacKeyCode> keys{MacKeyCode::shift, MacKeyCode{0x38}};
    EXPECT_EQ(keys.size(), 1u);
}

} // namespace
} // namespace druvel::protocol
