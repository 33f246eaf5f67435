#include "protocol/ProtocolVersion.h"

#include "protocol/DruvelConstants.h"

#include "WireTestSupport.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <unordered_set>
#include <utility>

namespace druvel::protocol {
namespace {

using wiretest::hex;
using wiretest::written;

TEST(ProtocolVersion, OrdersByMajorThenMinorAsNumbers) {
    const ProtocolVersion ascending[] = {{1, 0}, {1, 4}, {1, 5}, {1, 9}, {1, 10}, {1, 65535}, {2, 0}, {10, 0}, {65535, 0}};
    for (std::size_t i = 0; i < std::size(ascending); ++i) {
        for (std::size_t j = 0; j < std::size(ascending); ++j) {
            SCOPED_TRACE(ascending[i].description() + " vs " + ascending[j].description());
            EXPECT_EQ(ascending[i] < ascending[j], i < j);
            EXPECT_EQ(ascending[i] <= ascending[j], i <= j);
            EXPECT_EQ(ascending[i] > ascending[j], i > j);
            EXPECT_EQ(ascending[i] >= ascending[j], i >= j);
            EXPECT_EQ(ascending[i] == ascending[j], i == j);
        }
    }
}

TEST(ProtocolVersion, IsCompatibleWhenTheMajorNumbersMatch) {
    EXPECT_TRUE((ProtocolVersion{1, 4}).isCompatible({1, 0}));
    EXPECT_TRUE((ProtocolVersion{1, 0}).isCompatible({1, 65535}));
    EXPECT_FALSE((ProtocolVersion{1, 4}).isCompatible({2, 4}));
    EXPECT_TRUE(ProtocolVersion::current().isCompatible({1, 9}));
}

TEST(ProtocolVersion, TextIsMajorDotMinor) {
    EXPECT_EQ(ProtocolVersion::current().description(), "1.4");
    EXPECT_EQ((ProtocolVersion{10, 0}).description(), "10.0");
    EXPECT_EQ((ProtocolVersion{65535, 65535}).description(), "65535.65535");
}

TEST(ProtocolVersion, HashesEqualVersionsAlike) {
    std::unordered_set<ProtocolVersion> versions{{1, 4}, {4, 1}, ProtocolVersion::current()};
    EXPECT_EQ(versions.size(), 2u);
}

TEST(ProtocolVersion, BinaryFormIsFourLittleEndianBytes) {
    EXPECT_EQ(written([](WireWriter& w) { ProtocolVersion::current().encode(w); }), hex({0x01, 0x00, 0x04, 0x00}));
    EXPECT_EQ(written([](WireWriter& w) { ProtocolVersion{0x0102, 0xFFFE}.encode(w); }), hex({0x02, 0x01, 0xFE, 0xFF}));

    const Bytes withTrailing = hex({0x01, 0x00, 0x04, 0x00, 0x99});
    WireReader reader(withTrailing);
    EXPECT_EQ(ProtocolVersion::decode(reader), ProtocolVersion::current());
    EXPECT_EQ(reader.remaining(), 1);
}

TEST(ProtocolVersion, ShortInputReportsTheFieldThatDidNotFit) {
    const std::pair<Bytes, WireError> cases[] = {
        {{}, WireError::truncated(2, 0)},
        {hex({0x01}), WireError::truncated(2, 1)},
        {hex({0x01, 0x00}), WireError::truncated(2, 0)},
        {hex({0x01, 0x00, 0x04}), WireError::truncated(2, 1)},
    };
    for (const auto& [bytes, error] : cases) {
        WireReader reader(bytes);
        EXPECT_WIRE_ERROR(error, ProtocolVersion::decode(reader));
    }
}

TEST(DruvelConstants, CodecLimitsMatchTheWireLayer) {
    EXPECT_EQ(DruvelConstants::maxStringLength, WireWriter::maxStringLength);
    EXPECT_EQ(DruvelConstants::maxStringLength, WireReader::maxStringLength);
    EXPECT_EQ(DruvelConstants::bonjourServiceType, "_druvel._udp");
    EXPECT_EQ(DruvelConstants::maxMessageSize, 0x40000);
}

TEST(DruvelConstants, PublishedFigures) {
    namespace C = DruvelConstants;
    EXPECT_EQ(C::defaultPort, 57890);
    const std::pair<std::int64_t, std::int64_t> figures[] = {
        {C::maxDatagramSize, 1232},
        {C::reserved16, 16},
        {C::maxMessageSize, 262144},
        {C::reserved16K, 16384},
        {C::maxStringLength, 65536},
        {C::keepaliveIntervalMilliseconds, 250},
        {C::idleTimeoutMilliseconds, 3000},
        {C::pairingCodeDigits, 6},
        {C::pairingRounds, 20},
        {C::maxPairingFailures, 5},
        {C::pairingLockoutSeconds, 300},
    };
    for (std::size_t i = 0; i < std::size(figures); ++i) {
        EXPECT_EQ(figures[i].first, figures[i].second) << "row " << i;
    }
}

} // namespace
} // namespace druvel::protocol
