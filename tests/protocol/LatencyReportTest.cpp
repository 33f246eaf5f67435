#include "protocol/LatencyReport.h"

#include "MessageTesting.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

namespace druvel::protocol {
namespace {

// The seven figures every report carries: 26 bytes.
constexpr const char* fixedFigures =
    "40 42 0F 00  30 75 00 00  C8 AF 00 00  40 1F 00 00  A0 0F 00 00  00 00 6E 42  03 00";

LatencyReport report(std::optional<std::uint32_t> encodeP50, std::optional<std::uint32_t> clockUncertainty) {
    return LatencyReport{1'000'000, 30'000, 45'000, 8'000, 4'000, 59.5f, 3, encodeP50, clockUncertainty};
}

TEST(LatencyReport, IsAlways34BytesAsWritten) {
    expectGolden(report(5000, 250), concat({hexBytes(fixedFigures), hexBytes("88 13 00 00  FA 00 00 00")}));

    // Absent figures are written as the sentinel, so the report always ends in eight bytes.
    const Bytes bothAbsent = encodePayload(report(std::nullopt, std::nullopt));
    EXPECT_EQ(toHex(bothAbsent), toHex(concat({hexBytes(fixedFigures), hexBytes("FF FF FF FF  FF FF FF FF")})));
    EXPECT_EQ(decodePayload<LatencyReport>(bothAbsent), report(std::nullopt, std::nullopt));
    EXPECT_EQ(toHex(encodePayload(report(std::nullopt, 7))),
              toHex(concat({hexBytes(fixedFigures), hexBytes("FF FF FF FF  07 00 00 00")})));
}

TEST(LatencyReport, ShorterReportsFromOlderPeersLackTheTrailingFigures) {
    EXPECT_EQ(decodePayload<LatencyReport>(hexBytes(fixedFigures)), report(std::nullopt, std::nullopt));
    EXPECT_EQ(decodePayload<LatencyReport>(concat({hexBytes(fixedFigures), hexBytes("88 13 00 00")})),
              report(5000, std::nullopt));

    expectDecodeFailures({
        {"28 bytes", concat({hexBytes(fixedFigures), hexBytes("88 13")}), decoderOf<LatencyReport>(),
         WireError::truncated(4, 2)},
        {"27 bytes", concat({hexBytes(fixedFigures), hexBytes("88")}), decoderOf<LatencyReport>(),
         WireError::truncated(4, 1)},
        {"33 bytes", concat({hexBytes(fixedFigures), hexBytes("88 13 00 00 FA 00 00")}), decoderOf<LatencyReport>(),
         WireError::truncated(4, 3)},
        {"cut inside the dropped-frame count", hexBytes("40 42 0F 00  30 75 00 00  C8 AF 00 00  40 1F 00 00  "
                                                        "A0 0F 00 00  00 00 6E 42  03"),
         decoderOf<LatencyReport>(), WireError::truncated(2, 1)},
    });
}

TEST(LatencyReport, APresentSentinelValueArrivesAsAbsent) {
    // The one value that does not survive a round trip: 0xFFFFFFFF cannot be told from "absent".
    const auto decoded = decodePayload<LatencyReport>(encodePayload(report(0xFFFFFFFF, 0xFFFFFFFF)));
    EXPECT_EQ(decoded, report(std::nullopt, std::nullopt));
    EXPECT_EQ(decodePayload<LatencyReport>(encodePayload(report(0xFFFFFFFE, 0))), report(0xFFFFFFFE, 0));
}

TEST(LatencyReport, FrameRateKeepsItsBitPattern) {
    LatencyReport withNaN = report(1, 2);
    withNaN.presentedFPS = std::bit_cast<float>(std::uint32_t{0x7FC01234});
    const auto decoded = decodePayload<LatencyReport>(encodePayload(withNaN));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(decoded.presentedFPS), 0x7FC01234u);
    // A NaN figure compares unequal, even to itself.
    EXPECT_NE(decoded, decoded);
}

} // namespace
} // namespace druvel::protocol
