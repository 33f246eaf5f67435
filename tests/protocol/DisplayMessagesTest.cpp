#include "protocol/DisplayMessages.h"

#include "MessageTestSupport.h"
#include "protocol/WireCodable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace druvel::protocol {
namespace {

using namespace msgtest;

static_assert(WireCodable<DisplayList>);
static_assert(WireCodable<SelectDisplay>);
static_assert(WireCodable<StreamConfiguration>);
static_assert(WireCodable<ViewportUpdate>);
static_assert(WireCodable<KeyframeRequest>);
static_assert(WireCodable<LTRAcknowledgement>);
static_assert(WireCodable<ReceiverReport>);

StreamConfiguration sampleStreamConfiguration() {
    return StreamConfiguration{StreamID{1},
                               ConfigurationID{0x0203},
                               StreamLayer::detail,
                               true,
                               DisplayID{1},
                               VideoCodec::hevc,
                               ChromaFormat::yuv444,
                               PixelSize{1920, 1080},
                               DisplayRect{DisplayPoint{0, 0.5}, DisplaySize{1920, 1080}},
                               60,
                               20'000'000};
}

ReceiverReport sampleReceiverReport() {
    return ReceiverReport{StreamID{1}, 1'000'000, FrameNumber{16}, 4096, 32, 3, 2, 4, -1, 1000, 59};
}

TEST(DisplayMessages, GoldenEncodingsBothWays) {
    {
        SCOPED_TRACE("DisplayList without displays");
        expectGolden(DisplayList{{}, DisplayID{0x01020304}}, fromHex("01 01 | 00 | 04 03 02 01"));
    }
    {
        SCOPED_TRACE("DisplayList with one display");
        expectGolden(DisplayList{{mainDisplay()}, DisplayID{1}},
                     fromHex("01 01 | 01 " + mainDisplayHex + "| 01 00 00 00"));
    }
    {
        SCOPED_TRACE("SelectDisplay");
        expectGolden(SelectDisplay{DisplayID{42}}, fromHex("02 01 | 2A 00 00 00"));
    }
    {
        SCOPED_TRACE("StreamConfiguration");
        expectGolden(sampleStreamConfiguration(),
                     fromHex("03 01 | 01 | 03 02 | 01 | 01 | 01 00 00 00 | 02 | 01"  // detail, active, hevc, 4:4:4
                             "| 80 07 00 00 | 38 04 00 00"                           // 1920 x 1080 pixels
                             "| 00 00 00 00 00 00 00 00 | 00 00 00 00 00 00 E0 3F"   // origin (0, 0.5)
                             "| 00 00 00 00 00 00 9E 40 | 00 00 00 00 00 E0 90 40"   // 1920 x 1080 points
                             "| 3C 00 | 00 2D 31 01"));                              // 60 fps, 20 Mbit/s
    }
    {
        SCOPED_TRACE("ViewportUpdate with a negative width, unchanged");
        expectGolden(ViewportUpdate{5, DisplayID{1}, DisplayRect{DisplayPoint{100, 200}, DisplaySize{-400, 300}},
                                    PixelSize{1179, 2556}, DisplaySize{-2.5, 0}, true},
                     fromHex("04 01 | 05 00 00 00 | 01 00 00 00"
                             "| 00 00 00 00 00 00 59 40 | 00 00 00 00 00 00 69 40"
                             "| 00 00 00 00 00 00 79 C0 | 00 00 00 00 00 C0 72 40"
                             "| 9B 04 00 00 | FC 09 00 00"
                             "| 00 00 00 00 00 00 04 C0 | 00 00 00 00 00 00 00 00 | 01"));
    }
    {
        SCOPED_TRACE("KeyframeRequest without a last frame");
        expectGolden(KeyframeRequest{StreamID{2}, KeyframeReason::unrecoverableLoss, std::nullopt},
                     fromHex("05 01 02 01 00"));
    }
    {
        SCOPED_TRACE("KeyframeRequest with last frame 300");
        expectGolden(KeyframeRequest{StreamID{2}, KeyframeReason::unrecoverableLoss, FrameNumber{300}},
                     fromHex("05 01 02 01 01 2C 01 00 00"));
    }
    {
        SCOPED_TRACE("LTRAcknowledgement");
        expectGolden(LTRAcknowledgement{StreamID{0}, FrameNumber{300}, 0xDEADBEEF},
                     fromHex("06 01 | 00 | 2C 01 00 00 | EF BE AD DE"));
    }
    {
        SCOPED_TRACE("ReceiverReport");
        expectGolden(sampleReceiverReport(),
                     fromHex("07 01 | 01 | 40 42 0F 00 | 10 00 00 00 | 00 10 00 00 | 20 00 00 00 | 03 00 00 00"
                             "| 02 00 00 00 | 04 00 | FF FF FF FF | E8 03 00 00 | 3B 00"));
    }
}

TEST(DisplayMessages, PayloadSizes) {
    EXPECT_EQ(payloadOf(SelectDisplay{}).size(), 4u);
    EXPECT_EQ(payloadOf(StreamConfiguration{}).size(), 57u);
    EXPECT_EQ(payloadOf(ViewportUpdate{}).size(), 65u);
    EXPECT_EQ(payloadOf(KeyframeRequest{}).size(), 3u);
    EXPECT_EQ(payloadOf(KeyframeRequest{StreamID{}, KeyframeReason::decoderReset, FrameNumber{}}).size(), 7u);
    EXPECT_EQ(payloadOf(LTRAcknowledgement{}).size(), 9u);
    EXPECT_EQ(payloadOf(ReceiverReport{}).size(), 37u);
}

TEST(DisplayMessages, ReceiverReportCarriesTheDelayGradientSigned) {
    const Bytes payload = payloadOf(sampleReceiverReport());
    ASSERT_EQ(payload.size(), 37u);
    EXPECT_EQ(Bytes(payload.begin() + 27, payload.begin() + 31), fromHex("FF FF FF FF"));
    EXPECT_EQ(decodePayload<ReceiverReport>(payload).delayGradient, -1);

    ReceiverReport extremes = sampleReceiverReport();
    extremes.delayGradient = std::numeric_limits<std::int32_t>::min();
    EXPECT_EQ(decodePayload<ReceiverReport>(payloadOf(extremes)).delayGradient, std::numeric_limits<std::int32_t>::min());
}

TEST(DisplayMessages, DecodingErrors) {
    const std::string configurationHead = "01 | 03 02";  // stream 1, configuration 0x0203
    std::string viewport = "05 00 00 00 01 00 00 00";
    for (int i = 0; i < 32 + 8 + 16; ++i) {
        viewport += " 00";
    }
    const Bytes configuration = payloadOf(sampleStreamConfiguration());
    std::string badDisplay = mainDisplayHex;
    // isMain is the byte after the refresh rate: "... 5E 40 | 01".
    badDisplay.replace(badDisplay.find("5E 40 | 01") + 8, 2, "02");

    runDecodeErrorCases({
        // KeyframeRequest: the reason is checked before the optional flag.
        {"KeyframeRequest reason 3, cut after it", decoderOf<KeyframeRequest>(), fromHex("02 03"),
         WireError::invalidEnumValue("KeyframeReason", 3)},
        {"KeyframeRequest flag 2", decoderOf<KeyframeRequest>(), fromHex("02 01 02"),
         WireError::malformed("Optional flag byte 2")},
        {"KeyframeRequest without its flag", decoderOf<KeyframeRequest>(), fromHex("02 01"),
         WireError::truncated(1, 0)},
        {"KeyframeRequest cut inside the frame", decoderOf<KeyframeRequest>(), fromHex("02 01 01 2C 01 00"),
         WireError::truncated(4, 3)},

        // StreamConfiguration: each byte checked as read, the payload cut right after it.
        {"layer 2", decoderOf<StreamConfiguration>(), fromHex(configurationHead + "| 02"),
         WireError::invalidEnumValue("StreamLayer", 2)},
        {"isActive 2", decoderOf<StreamConfiguration>(), fromHex(configurationHead + "| 00 | 02"),
         WireError::malformed("Bool byte 2")},
        {"codec 0", decoderOf<StreamConfiguration>(), fromHex(configurationHead + "| 00 | 01 | 01 00 00 00 | 00"),
         WireError::invalidEnumValue("VideoCodec", 0)},
        {"codec 3", decoderOf<StreamConfiguration>(), fromHex(configurationHead + "| 00 | 01 | 01 00 00 00 | 03"),
         WireError::invalidEnumValue("VideoCodec", 3)},
        {"chroma 2", decoderOf<StreamConfiguration>(),
         fromHex(configurationHead + "| 00 | 01 | 01 00 00 00 | 01 | 02"),
         WireError::invalidEnumValue("ChromaFormat", 2)},
        {"StreamConfiguration cut in its bitrate", decoderOf<StreamConfiguration>(),
         Bytes(configuration.begin(), configuration.end() - 1),
         WireError::truncated(4, 3)},

        // ViewportUpdate.
        {"isInteracting 2", decoderOf<ViewportUpdate>(), fromHex(viewport + " 02"), WireError::malformed("Bool byte 2")},
        {"ViewportUpdate without isInteracting", decoderOf<ViewportUpdate>(), fromHex(viewport),
         WireError::truncated(1, 0)},

        // DisplayList: the list limit, and the rules of each display.
        {"DisplayList.displays", decoderOf<DisplayList>(), fromHex("50 01"),
         WireError::oversized("DisplayList.displays", 4097, 4096)},
        {"display with isMain 2", decoderOf<DisplayList>(), fromHex("01 " + badDisplay + "| 01 00 00 00"),
         WireError::malformed("Bool byte 2")},
        {"display name too long", decoderOf<DisplayList>(), fromHex("01 | 01 00 00 00 | 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 | 80 01 00 01"),
         WireError::oversized("DisplayInfo.name", 65537, 65536)},
        {"DisplayList without activeDisplay", decoderOf<DisplayList>(), fromHex("00"), WireError::truncated(4, 0)},
        {"display count beyond the bytes", decoderOf<DisplayList>(), fromHex("4F FF | 01 00 00 00"),
         WireError::truncated(16, 0)},

        // Fixed-size messages.
        {"SelectDisplay cut", decoderOf<SelectDisplay>(), fromHex("2A 00 00"), WireError::truncated(4, 3)},
        {"LTRAcknowledgement cut", decoderOf<LTRAcknowledgement>(), fromHex("00 2C 01 00 00 EF"),
         WireError::truncated(4, 1)},
        {"ReceiverReport empty", decoderOf<ReceiverReport>(), Bytes{}, WireError::truncated(1, 0)},
    });
}

TEST(DisplayMessages, DisplayListRefusesMoreThan4096DisplaysOnEncoding) {
    const auto error = encodeError(DisplayList{std::vector<DisplayInfo>(4097), DisplayID{1}});
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, WireError::oversized("DisplayList.displays", 4097, 4096));

    // 4,096 displays are more than one message can hold; under a larger limit they travel both ways.
    const DisplayList largest{std::vector<DisplayInfo>(4096), DisplayID{1}};
    WireWriter writer(64, 1 << 22, "test");
    largest.encode(writer);
    EXPECT_TRUE(decodePayload<DisplayList>(writer.finish()) == largest);
}

TEST(DisplayMessages, FloatsAreTakenAsTheyCome) {
    ViewportUpdate update{1, DisplayID{1}, DisplayRect{DisplayPoint{-0.0, 1}, DisplaySize{-5, -6}}, PixelSize{-1, 0},
                          DisplaySize{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()},
                          false};
    const Bytes payload = payloadOf(update);
    const ViewportUpdate decoded = decodePayload<ViewportUpdate>(payload);
    EXPECT_TRUE(std::isnan(decoded.velocity.height));
    EXPECT_TRUE(std::signbit(decoded.visibleRect.origin.x));
    EXPECT_EQ(decoded.visibleRect.size.width, -5);
    EXPECT_EQ(payloadOf(decoded), payload);  // NaN bits included
    EXPECT_FALSE(decoded == update);         // a NaN field equals nothing

    ViewportUpdate zero = update;
    zero.velocity.height = 0.0;
    ViewportUpdate negativeZero = zero;
    negativeZero.velocity.height = -0.0;
    EXPECT_TRUE(zero == negativeZero);
    EXPECT_EQ(std::hash<ViewportUpdate>{}(zero), std::hash<ViewportUpdate>{}(negativeZero));

    StreamConfiguration configuration = sampleStreamConfiguration();
    configuration.sourceRect.size.width = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(configuration == configuration);
}

TEST(DisplayMessages, EveryShortPayloadIsTruncated) {
    expectEveryPrefixTruncated<DisplayList>(payloadOf(DisplayList{{mainDisplay(), mainDisplay()}, DisplayID{1}}));
    expectEveryPrefixTruncated<SelectDisplay>(payloadOf(SelectDisplay{DisplayID{1}}));
    expectEveryPrefixTruncated<StreamConfiguration>(payloadOf(sampleStreamConfiguration()));
    expectEveryPrefixTruncated<ViewportUpdate>(payloadOf(ViewportUpdate{}));
    expectEveryPrefixTruncated<KeyframeRequest>(
        payloadOf(KeyframeRequest{StreamID{1}, KeyframeReason::decoderReset, FrameNumber{9}}));
    expectEveryPrefixTruncated<LTRAcknowledgement>(payloadOf(LTRAcknowledgement{}));
    expectEveryPrefixTruncated<ReceiverReport>(payloadOf(sampleReceiverReport()));
}

TEST(DisplayMessages, RandomValuesSurviveTheirRoundTrip) {
    expectRandomRoundTrips<DisplayList>(301, [](RandomValues& r) { return r.displayList(); });
    expectRandomRoundTrips<SelectDisplay>(302, [](RandomValues& r) { return r.selectDisplay(); });
    expectRandomRoundTrips<StreamConfiguration>(303, [](RandomValues& r) { return r.streamConfiguration(); });
    expectRandomRoundTrips<ViewportUpdate>(304, [](RandomValues& r) { return r.viewportUpdate(); });
    expectRandomRoundTrips<KeyframeRequest>(305, [](RandomValues& r) { return r.keyframeRequest(); });
    expectRandomRoundTrips<LTRAcknowledgement>(306, [](RandomValues& r) { return r.ltrAcknowledgement(); });
    expectRandomRoundTrips<ReceiverReport>(307, [](RandomValues& r) { return r.receiverReport(); });
}

TEST(DisplayMessages, DecodersThrowOnlyWireErrors) {
    RandomValues random(41);
    expectOnlyWireErrors<DisplayList>({payloadOf(random.displayList()), payloadOf(DisplayList{{mainDisplay()}, {}})}, 1);
    expectOnlyWireErrors<SelectDisplay>({}, 2, 300);
    expectOnlyWireErrors<StreamConfiguration>({payloadOf(sampleStreamConfiguration())}, 3);
    expectOnlyWireErrors<ViewportUpdate>({payloadOf(random.viewportUpdate())}, 4);
    expectOnlyWireErrors<KeyframeRequest>({payloadOf(random.keyframeRequest())}, 5);
    expectOnlyWireErrors<LTRAcknowledgement>({}, 6, 300);
    expectOnlyWireErrors<ReceiverReport>({payloadOf(sampleReceiverReport())}, 7);
}

} // namespace
} // namespace druvel::protocol
