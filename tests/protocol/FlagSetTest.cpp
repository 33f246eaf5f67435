#include "protocol/FeatureFlags.h"
#include "protocol/HostPermissionState.h"
#include "protocol/KeyModifiers.h"
#include "protocol/MacKeyCode.h"
#include "protocol/MouseButtons.h"
#include "protocol/VideoFrameFlags.h"

#include <gtest/gtest.h>

#include <unordered_set>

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

TEST(MacKeyCodes, EveryValueIsAKeyCodeAndNamedCodesMatchTheKeyboard) {
    EXPECT_EQ(MacKeyCode{0xFFFF}.rawValue, 0xFFFF);
    EXPECT_EQ(MacKeyCode::returnKey.rawValue, 0x24);
    EXPECT_EQ(MacKeyCode::function.rawValue, 0x3F);
    EXPECT_EQ(MacKeyCode::forwardDelete.rawValue, 0x75);
    EXPECT_EQ(MacKeyCode::upArrow.rawValue, 0x7E);
    std::unordered_set<MacKeyCode> keys{MacKeyCode::shift, MacKeyCode{0x38}};
    EXPECT_EQ(keys.size(), 1u);
}

} // namespace
} // namespace druvel::protocol
