#include "protocol/MessageType.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>

namespace druvel::protocol {
namespace {

TEST(MessageType, ExactlyThe32AssignedCodesNameAKind) {
    const std::set<std::uint16_t> assigned{
        0x0001, 0x0002, 0x0003, 0x0004, 0x0005, 0x0006,                          // session control
        0x0101, 0x0102, 0x0103, 0x0104, 0x0105, 0x0106, 0x0107,                  // displays and video
        0x0201, 0x0202, 0x0203, 0x0204, 0x0205, 0x0206, 0x0207,                  // input
        0x0301, 0x0302, 0x0303, 0x0304,                                          // cursor and text focus
        0x0401, 0x0402, 0x0403,                                                  // clipboard
        0x0501, 0x0502, 0x0503, 0x0504,                                          // pairing
        0x0601,                                                                  // latency
    };
    ASSERT_EQ(assigned.size(), 32u);
    for (std::uint32_t code = 0; code <= 0xFFFF; ++code) {
        const auto type = messageTypeFromRaw(static_cast<std::uint16_t>(code));
        if (assigned.contains(static_cast<std::uint16_t>(code))) {
            ASSERT_TRUE(type.has_value()) << std::hex << code;
            EXPECT_EQ(rawValue(*type), code);
        } else {
            ASSERT_FALSE(type.has_value()) << std::hex << code;
        }
    }
}

TEST(MessageType, AllCasesListsTheKindsInCodeOrder) {
    ASSERT_EQ(allMessageTypes.size(), 32u);
    EXPECT_EQ(allMessageTypes.front(), MessageType::hello);
    EXPECT_EQ(allMessageTypes.back(), MessageType::latencyReport);
    for (std::size_t i = 1; i < allMessageTypes.size(); ++i) {
        EXPECT_LT(rawValue(allMessageTypes[i - 1]), rawValue(allMessageTypes[i]));
    }
    EXPECT_EQ(rawValue(MessageType::releaseAllInput), 0x0207);
    EXPECT_EQ(caseName(MessageType::releaseAllInput), "releaseAllInput");
    EXPECT_EQ(caseName(MessageType::ltrAcknowledgement), "ltrAcknowledgement");
}

} // namespace
} // namespace druvel::protocol
