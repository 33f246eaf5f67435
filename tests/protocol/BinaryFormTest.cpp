#include "protocol/ClientTimestamp.h"
#include "protocol/ConfigurationID.h"
#include "protocol/DisplayID.h"
#include "protocol/FeatureFlags.h"
#include "protocol/FrameNumber.h"
#include "protocol/HostPermissionState.h"
#include "protocol/HostTimestamp.h"
#include "protocol/InputSequence.h"
#include "protocol/KeyModifiers.h"
#include "protocol/MacKeyCode.h"
#include "protocol/MouseButtons.h"
#include "protocol/StreamID.h"
#include "protocol/VideoFrameFlags.h"
#include "protocol/WireCodable.h"

#include "WireTestSupport.h"

#include <gtest/gtest.h>

namespace druvel::protocol {
namespace {

using wiretest::hex;
using wiretest::written;

static_assert(WireCodable<DisplayID> && WireCodable<StreamID> && WireCodable<FrameNumber> &&
              WireCodable<ConfigurationID> && WireCodable<InputSequence> && WireCodable<HostTimestamp> &&
              WireCodable<ClientTimestamp> && WireCodable<MacKeyCode> && WireCodable<FeatureFlags> &&
              WireCodable<HostPermissionState> && WireCodable<KeyModifiers> && WireCodable<MouseButtons> &&
              WireCodable<VideoFrameFlags>);

// Encodes `value`, compares with `bytes`, and decodes the bytes back to an equal value that used
// them all.
template <class T>
void expectBinaryForm(const T& value, const Bytes& bytes) {
    EXPECT_EQ(written([&](WireWriter& w) { value.encode(w); }), bytes);
    WireReader reader(bytes);
    EXPECT_EQ(T::decode(reader), value);
    EXPECT_TRUE(reader.isAtEnd());
    // One byte short: the value's width is reported as needed.
    const Bytes shortBytes(bytes.begin(), bytes.end() - 1);
    WireReader shortReader(shortBytes);
    EXPECT_WIRE_ERROR(WireError::truncated(static_cast<std::int64_t>(bytes.size()),
                                           static_cast<std::int64_t>(shortBytes.size())),
                      T::decode(shortReader));
}

TEST(IdentifierBinaryForms, AreTheRawValueAloneLittleEndian) {
    expectBinaryForm(DisplayID{0x04030201}, hex({0x01, 0x02, 0x03, 0x04}));
    expectBinaryForm(StreamID{0xFE}, hex({0xFE}));
    expectBinaryForm(FrameNumber{0xFFFFFFFF}, hex({0xFF, 0xFF, 0xFF, 0xFF}));
    expectBinaryForm(ConfigurationID{0x1234}, hex({0x34, 0x12}));
    expectBinaryForm(InputSequence{7}, hex({0x07, 0x00, 0x00, 0x00}));
    expectBinaryForm(HostTimestamp{0x0807060504030201ULL}, hex({1, 2, 3, 4, 5, 6, 7, 8}));
    expectBinaryForm(ClientTimestamp{0xFFFFFFFFFFFFFFFFULL}, Bytes(8, 0xFF));
    expectBinaryForm(MacKeyCode{0xFFFF}, hex({0xFF, 0xFF}));
    expectBinaryForm(MacKeyCode::returnKey, hex({0x24, 0x00}));
}

TEST(IdentifierBinaryForms, ReadExactlyTheirWidth) {
    const Bytes bytes = hex({0x05, 0x06});
    WireReader reader(bytes);
    EXPECT_EQ(StreamID::decode(reader), StreamID{5});
    EXPECT_EQ(reader.remaining(), 1);

    const Bytes seven(7, 0);
    WireReader sevenReader(seven);
    EXPECT_WIRE_ERROR(WireError::truncated(8, 7), ClientTimestamp::decode(sevenReader));
}

TEST(FlagSetBinaryForms, CarryEveryBitUnchanged) {
    expectBinaryForm(FeatureFlags{0x73}, hex({0x73, 0x00, 0x00, 0x00}));
    expectBinaryForm(FeatureFlags{0x80000173}, hex({0x73, 0x01, 0x00, 0x80}));
    expectBinaryForm(HostPermissionState{0xFF}, hex({0xFF}));
    expectBinaryForm(KeyModifiers{0xFFC9}, hex({0xC9, 0xFF}));
    expectBinaryForm(MouseButtons{0xF1}, hex({0xF1}));
    expectBinaryForm(VideoFrameFlags{0x81}, hex({0x81}));

    const Bytes unknownBit = hex({0x00, 0x01, 0x00, 0x00});
    WireReader reader(unknownBit);
    const FeatureFlags flags = FeatureFlags::decode(reader);
    EXPECT_EQ(flags.rawValue, 0x100u);
    EXPECT_FALSE(flags.contains(FeatureFlags::detailLayer));
    EXPECT_EQ(written([&](WireWriter& w) { flags.encode(w); }), unknownBit);
}

} // namespace
} // namespace druvel::protocol
