#include "hostcore/CaptureConfiguration.h"
#include "hostcore/CapturePixelFormat.h"
#include "hostcore/CursorUpdate.h"
#include "hostcore/EncodeOptions.h"
#include "hostcore/EncoderConfiguration.h"
#include "hostcore/HostPermission.h"
#include "hostcore/HostSessionTuning.h"
#include "hostcore/StreamPipelineEvent.h"
#include "hostcore/TransportFeedback.h"

#include <gtest/gtest.h>

#include <functional>

namespace druvel::hostcore {
namespace {

TEST(HostRecords, CapturePixelFormatFromRawValue) {
    EXPECT_EQ(capturePixelFormatFromRaw(0), CapturePixelFormat::yuv420BiPlanarVideoRange);
    EXPECT_EQ(capturePixelFormatFromRaw(1), CapturePixelFormat::bgra);
    EXPECT_EQ(capturePixelFormatFromRaw(2), std::nullopt);
    EXPECT_EQ(capturePixelFormatFromRaw(255), std::nullopt);
}

TEST(HostRecords, CaptureConfigurationTellsAbsentFromPresentRegion) {
    CaptureConfiguration whole{protocol::DisplayID{3}, std::nullopt, {1920, 1080}, 60,
                               CapturePixelFormat::yuv420BiPlanarVideoRange, true};
    CaptureConfiguration same = whole;
    EXPECT_EQ(whole, same);
    EXPECT_EQ(std::hash<CaptureConfiguration>{}(whole), std::hash<CaptureConfiguration>{}(same));

    CaptureConfiguration region = whole;
    region.sourceRect = protocol::DisplayRect{{0, 0}, {960, 540}};
    EXPECT_NE(whole, region);
    // -0.0 and 0.0 are the same coordinate.
    CaptureConfiguration negativeZero = region;
    negativeZero.sourceRect->origin.x = -0.0;
    EXPECT_EQ(region, negativeZero);
    EXPECT_EQ(std::hash<CaptureConfiguration>{}(region), std::hash<CaptureConfiguration>{}(negativeZero));
}

TEST(HostRecords, EncodeOptionsCompareTokensInOrder) {
    const EncodeOptions a{false, false, {1, 2}, true};
    const EncodeOptions b{false, false, {2, 1}, true};
    EXPECT_NE(a, b);
    EXPECT_EQ(a, (EncodeOptions{false, false, {1, 2}, true}));
    EXPECT_NE(std::hash<EncodeOptions>{}(a), std::hash<EncodeOptions>{}(b));
}

TEST(HostRecords, PipelineEventsCompareByCaseThenPayload) {
    using protocol::StreamLayer;
    EXPECT_NE(StreamPipelineEvent::layerStopped(StreamLayer::base, "a"),
              StreamPipelineEvent::layerStopped(StreamLayer::base, "b"));
    EXPECT_NE(StreamPipelineEvent::encoderReset(StreamLayer::base),
              StreamPipelineEvent::layerResumed(StreamLayer::base));
    EXPECT_NE(StreamPipelineEvent::encoderReset(StreamLayer::base),
              StreamPipelineEvent::encoderReset(StreamLayer::detail));
    EXPECT_EQ(StreamPipelineEvent::permissionDenied(), StreamPipelineEvent::permissionDenied());
    EXPECT_NE(CursorUpdate::shapeAvailability(CursorShapeAvailability::available),
              CursorUpdate::shapeAvailability(CursorShapeAvailability::unavailable));
}

TEST(HostRecords, TransportFeedbackBeforeAnyStatisticsIsZero) {
    EXPECT_EQ(TransportFeedback{}, (TransportFeedback{0, 0.0, 0}));
    transport::TransportStats stats;
    stats.smoothedRTTMicroseconds = 12'000;
    stats.lossRate = 0.01;
    stats.estimatedBandwidth = 20'000'000;
    stats.sendBitrate = 99;
    EXPECT_EQ(TransportFeedback::from(stats), (TransportFeedback{12'000, 0.01, 20'000'000}));
}

TEST(HostRecords, PermissionsMapToTheirStateBits) {
    EXPECT_EQ(permissionState(HostPermission::screenRecording).rawValue, 0x1);
    EXPECT_EQ(permissionState(HostPermission::postEvents).rawValue, 0x2);
}

TEST(HostRecords, SessionTuningDefaults) {
    const HostSessionTuning tuning;
    EXPECT_EQ(tuning.port, 57890);
    EXPECT_EQ(tuning.pairingWindowSeconds, 120);
    EXPECT_EQ(tuning.pairingProtocolTimeoutSeconds, 60);
    EXPECT_EQ(tuning.approvalTimeoutSeconds, 60);
    EXPECT_EQ(tuning.closeAfterResultSeconds, 1);
    EXPECT_EQ(tuning.displayChangeDebounceSeconds, 0.3);
    EXPECT_EQ(tuning.pipelineRetryDelaysSeconds, (std::vector<double>{1, 2, 4}));
    EXPECT_EQ(tuning.fallbackLockoutSeconds, 300);
    EXPECT_EQ(tuning.helloTimeoutSeconds, 5);
    HostSessionTuning other = tuning;
    other.pipelineRetryDelaysSeconds.push_back(8);
    EXPECT_NE(tuning, other);
}

} // namespace
} // namespace druvel::hostcore
