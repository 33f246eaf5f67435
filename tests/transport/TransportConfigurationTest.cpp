#include "transport/TransportConfiguration.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

namespace druvel::transport {
namespace {

// Field widths are part of the tuning contract: times are unsigned 64-bit microseconds, counts are
// signed 64-bit, the retry delay travels as a uint16 of milliseconds and rates are doubles.
template <typename Field, typename Expected>
constexpr bool hasType = std::is_same_v<Field, Expected>;

using C = TransportConfiguration;
using B = BandwidthEstimatorConfiguration;
static_assert(hasType<decltype(C::ackDelayEliciting), std::uint64_t>);
static_assert(hasType<decltype(C::ackDelayData), std::uint64_t>);
static_assert(hasType<decltype(C::ackDataPacketThreshold), std::int64_t>);
static_assert(hasType<decltype(C::bulkPacketInterval), std::uint64_t>);
static_assert(hasType<decltype(C::bulkBandwidthShare), double>);
static_assert(hasType<decltype(C::bulkBandwidthShareWithVideo), double>);
static_assert(hasType<decltype(C::bulkInitialRate), double>);
static_assert(hasType<decltype(C::bulkQueueDelayTarget), std::uint64_t>);
static_assert(hasType<decltype(C::bulkQueueDelayLimit), std::uint64_t>);
static_assert(hasType<decltype(C::keepaliveInterval), std::uint64_t>);
static_assert(hasType<decltype(C::idleTimeout), std::uint64_t>);
static_assert(hasType<decltype(C::recoveringTimeout), std::uint64_t>);
static_assert(hasType<decltype(C::recoveringInitialBackoff), std::uint64_t>);
static_assert(hasType<decltype(C::recoveringMaxBackoff), std::uint64_t>);
static_assert(hasType<decltype(C::silenceProbeThreshold), std::uint64_t>);
static_assert(hasType<decltype(C::pathProbeInitialInterval), std::uint64_t>);
static_assert(hasType<decltype(C::pathProbeCount), std::int64_t>);
static_assert(hasType<decltype(C::unpairedSessionTimeout), std::uint64_t>);
static_assert(hasType<decltype(C::restrictUnpairedSessions), bool>);
static_assert(hasType<decltype(C::handshakeRetransmitInterval), std::uint64_t>);
static_assert(hasType<decltype(C::handshakeMaxRetransmits), std::int64_t>);
static_assert(hasType<decltype(C::nonLANEndpointDelay), std::uint64_t>);
static_assert(hasType<decltype(C::handshakeRateLimitPerSecond), std::int64_t>);
static_assert(hasType<decltype(C::retryDelayMilliseconds), std::uint16_t>);
static_assert(hasType<decltype(C::pacingMultiplier), double>);
static_assert(hasType<decltype(C::minPacingRate), double>);
static_assert(hasType<decltype(C::initialPacingRate), double>);
static_assert(hasType<decltype(C::pacerBurst), std::uint64_t>);
static_assert(hasType<decltype(C::videoHistoryDuration), std::uint64_t>);
static_assert(hasType<decltype(C::initialFECRatio), double>);
static_assert(hasType<decltype(C::fecSmallFrameDuplication), std::int64_t>);
static_assert(hasType<decltype(C::statsInterval), std::uint64_t>);
static_assert(hasType<decltype(C::maxBufferedEvents), std::int64_t>);
static_assert(hasType<decltype(C::bandwidth), BandwidthEstimatorConfiguration>);
static_assert(hasType<decltype(B::initialEstimate), double>);
static_assert(hasType<decltype(B::minEstimate), double>);
static_assert(hasType<decltype(B::maxEstimate), double>);
static_assert(hasType<decltype(B::overuseThreshold), double>);
static_assert(hasType<decltype(B::severeOveruseThreshold), double>);
static_assert(hasType<decltype(B::decreaseFactor), double>);
static_assert(hasType<decltype(B::drainFactor), double>);
static_assert(hasType<decltype(B::increasePerSecond), double>);
static_assert(hasType<decltype(B::lossThreshold), double>);
static_assert(hasType<decltype(B::maxOverDeliveryRate), double>);
static_assert(hasType<decltype(B::evaluationInterval), std::uint64_t>);
static_assert(hasType<decltype(B::ackedRateWindow), std::uint64_t>);

TEST(TransportConfiguration, DefaultsMatchTheTuningTable) {
    const TransportConfiguration c;
    EXPECT_EQ(c.ackDelayEliciting, 5000u);
    EXPECT_EQ(c.ackDelayData, 25000u);
    EXPECT_EQ(c.ackDataPacketThreshold, 32);
    EXPECT_EQ(c.bulkPacketInterval, 10000u);
    EXPECT_EQ(c.bulkBandwidthShare, 0.8);
    EXPECT_EQ(c.bulkBandwidthShareWithVideo, 0.6);
    EXPECT_EQ(c.bulkInitialRate, 4'000'000.0);
    EXPECT_EQ(c.bulkQueueDelayTarget, 2000u);
    EXPECT_EQ(c.bulkQueueDelayLimit, 6000u);
    EXPECT_EQ(c.keepaliveInterval, 250'000u);
    EXPECT_EQ(c.idleTimeout, 3'000'000u);
    EXPECT_EQ(c.recoveringTimeout, 30'000'000u);
    EXPECT_EQ(c.recoveringInitialBackoff, 250'000u);
    EXPECT_EQ(c.recoveringMaxBackoff, 1'000'000u);
    EXPECT_EQ(c.silenceProbeThreshold, 600'000u);
    EXPECT_EQ(c.pathProbeInitialInterval, 100'000u);
    EXPECT_EQ(c.pathProbeCount, 5);
    EXPECT_EQ(c.unpairedSessionTimeout, 60'000'000u);
    EXPECT_TRUE(c.restrictUnpairedSessions);
    EXPECT_EQ(c.handshakeRetransmitInterval, 250'000u);
    EXPECT_EQ(c.handshakeMaxRetransmits, 8);
    EXPECT_EQ(c.nonLANEndpointDelay, 150'000u);
    EXPECT_EQ(c.handshakeRateLimitPerSecond, 20);
    EXPECT_EQ(c.retryDelayMilliseconds, 500u);
    EXPECT_EQ(c.pacingMultiplier, 3.0);
    EXPECT_EQ(c.minPacingRate, 10'000'000.0);
    EXPECT_EQ(c.initialPacingRate, 100'000'000.0);
    EXPECT_EQ(c.pacerBurst, 1000u);
    EXPECT_EQ(c.videoHistoryDuration, 500'000u);
    EXPECT_EQ(c.initialFECRatio, 0.1);
    EXPECT_EQ(c.fecSmallFrameDuplication, 2);
    EXPECT_EQ(c.statsInterval, 250'000u);
    EXPECT_EQ(c.maxBufferedEvents, 4096);
    EXPECT_EQ(c.bandwidth, BandwidthEstimatorConfiguration{});
    EXPECT_EQ(TransportConfiguration::defaultConfiguration, c);
}

TEST(TransportConfiguration, BandwidthDefaultsMatchTheEstimatorTable) {
    const BandwidthEstimatorConfiguration b;
    EXPECT_EQ(b.initialEstimate, 50'000'000.0);
    EXPECT_EQ(b.minEstimate, 500'000.0);
    EXPECT_EQ(b.maxEstimate, 1'000'000'000.0);
    EXPECT_EQ(b.overuseThreshold, 10'000.0);
    EXPECT_EQ(b.severeOveruseThreshold, 30'000.0);
    EXPECT_EQ(b.decreaseFactor, 0.85);
    EXPECT_EQ(b.drainFactor, 0.7);
    EXPECT_EQ(b.increasePerSecond, 0.05);
    EXPECT_EQ(b.lossThreshold, 0.02);
    EXPECT_EQ(b.maxOverDeliveryRate, 1.5);
    EXPECT_EQ(b.evaluationInterval, 25'000u);
    EXPECT_EQ(b.ackedRateWindow, 150'000u);
}

// Every field takes part in equality and in the hash: changing any one of them (including the nested
// bandwidth settings) gives a different value.
TEST(TransportConfiguration, EveryFieldTakesPartInEqualityAndHash) {
    using Change = std::function<void(TransportConfiguration&)>;
    const std::vector<std::pair<std::string, Change>> changes = {
        {"ackDelayEliciting", [](auto& c) { c.ackDelayEliciting += 1; }},
        {"ackDelayData", [](auto& c) { c.ackDelayData += 1; }},
        {"ackDataPacketThreshold", [](auto& c) { c.ackDataPacketThreshold += 1; }},
        {"bulkPacketInterval", [](auto& c) { c.bulkPacketInterval += 1; }},
        {"bulkBandwidthShare", [](auto& c) { c.bulkBandwidthShare += 0.5; }},
        {"bulkBandwidthShareWithVideo", [](auto& c) { c.bulkBandwidthShareWithVideo += 0.5; }},
        {"bulkInitialRate", [](auto& c) { c.bulkInitialRate += 1; }},
        {"bulkQueueDelayTarget", [](auto& c) { c.bulkQueueDelayTarget += 1; }},
        {"bulkQueueDelayLimit", [](auto& c) { c.bulkQueueDelayLimit += 1; }},
        {"keepaliveInterval", [](auto& c) { c.keepaliveInterval += 1; }},
        {"idleTimeout", [](auto& c) { c.idleTimeout += 1; }},
        {"recoveringTimeout", [](auto& c) { c.recoveringTimeout += 1; }},
        {"recoveringInitialBackoff", [](auto& c) { c.recoveringInitialBackoff += 1; }},
        {"recoveringMaxBackoff", [](auto& c) { c.recoveringMaxBackoff += 1; }},
        {"silenceProbeThreshold", [](auto& c) { c.silenceProbeThreshold += 1; }},
        {"pathProbeInitialInterval", [](auto& c) { c.pathProbeInitialInterval += 1; }},
        {"pathProbeCount", [](auto& c) { c.pathProbeCount += 1; }},
        {"unpairedSessionTimeout", [](auto& c) { c.unpairedSessionTimeout = 125'000'000; }},
        {"restrictUnpairedSessions", [](auto& c) { c.restrictUnpairedSessions = false; }},
        {"handshakeRetransmitInterval", [](auto& c) { c.handshakeRetransmitInterval += 1; }},
        {"handshakeMaxRetransmits", [](auto& c) { c.handshakeMaxRetransmits += 1; }},
        {"nonLANEndpointDelay", [](auto& c) { c.nonLANEndpointDelay += 1; }},
        {"handshakeRateLimitPerSecond", [](auto& c) { c.handshakeRateLimitPerSecond += 1; }},
        {"retryDelayMilliseconds", [](auto& c) { c.retryDelayMilliseconds += 1; }},
        {"pacingMultiplier", [](auto& c) { c.pacingMultiplier += 1; }},
        {"minPacingRate", [](auto& c) { c.minPacingRate += 1; }},
        {"initialPacingRate", [](auto& c) { c.initialPacingRate += 1; }},
        {"pacerBurst", [](auto& c) { c.pacerBurst += 1; }},
        {"videoHistoryDuration", [](auto& c) { c.videoHistoryDuration += 1; }},
        {"initialFECRatio", [](auto& c) { c.initialFECRatio += 0.5; }},
        {"fecSmallFrameDuplication", [](auto& c) { c.fecSmallFrameDuplication += 1; }},
        {"statsInterval", [](auto& c) { c.statsInterval += 1; }},
        {"maxBufferedEvents", [](auto& c) { c.maxBufferedEvents += 1; }},
        {"bandwidth.initialEstimate", [](auto& c) { c.bandwidth.initialEstimate += 1; }},
        {"bandwidth.minEstimate", [](auto& c) { c.bandwidth.minEstimate += 1; }},
        {"bandwidth.maxEstimate", [](auto& c) { c.bandwidth.maxEstimate += 1; }},
        {"bandwidth.overuseThreshold", [](auto& c) { c.bandwidth.overuseThreshold += 1; }},
        {"bandwidth.severeOveruseThreshold", [](auto& c) { c.bandwidth.severeOveruseThreshold += 1; }},
        {"bandwidth.decreaseFactor", [](auto& c) { c.bandwidth.decreaseFactor += 0.5; }},
        {"bandwidth.drainFactor", [](auto& c) { c.bandwidth.drainFactor += 0.5; }},
        {"bandwidth.increasePerSecond", [](auto& c) { c.bandwidth.increasePerSecond += 0.5; }},
        {"bandwidth.lossThreshold", [](auto& c) { c.bandwidth.lossThreshold += 0.5; }},
        {"bandwidth.maxOverDeliveryRate", [](auto& c) { c.bandwidth.maxOverDeliveryRate += 0.5; }},
        {"bandwidth.evaluationInterval", [](auto& c) { c.bandwidth.evaluationInterval += 1; }},
        {"bandwidth.ackedRateWindow", [](auto& c) { c.bandwidth.ackedRateWindow += 1; }},
    };
    ASSERT_EQ(changes.size(), 34u - 1u + 12u);

    const TransportConfiguration base;
    const std::size_t baseHash = std::hash<TransportConfiguration>{}(base);
    for (const auto& [field, change] : changes) {
        TransportConfiguration changed = base;
        change(changed);
        EXPECT_NE(changed, base) << field;
        EXPECT_NE(std::hash<TransportConfiguration>{}(changed), baseHash) << field;
    }
}

} // namespace
} // namespace druvel::transport
