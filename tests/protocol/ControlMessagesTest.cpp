#include "protocol/ControlMessages.h"

#include "MessageTestSupport.h"
#include "protocol/WireCodable.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace druvel::protocol {
namespace {

using namespace msgtest;

static_assert(WireCodable<ClientCapabilities>);
static_assert(WireCodable<ClientScreenInfo>);
static_assert(WireCodable<Hello>);
static_assert(WireCodable<HelloAck>);
static_assert(WireCodable<Goodbye>);
static_assert(WireCodable<PermissionStatus>);
static_assert(WireCodable<Ping>);
static_assert(WireCodable<Pong>);

const UUID preferredUUID{{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE,
                          0xFF}};

Hello sampleHello() {
    Hello hello;
    hello.protocolVersion = ProtocolVersion{1, 4};
    hello.clientName = "iPhone";
    hello.deviceModel = "iPhone16,1";
    hello.systemVersion = "18.2";
    hello.appVersion = "1.0";
    hello.capabilities.codecs = {VideoCodec::hevc, VideoCodec::h264};
    hello.capabilities.chromaFormats = {ChromaFormat::yuv420, ChromaFormat::yuv444};
    hello.capabilities.maxDecodePixels = 3840 * 2160;
    hello.capabilities.maxFrameRate = 120;
    hello.capabilities.features = FeatureFlags(0x73);
    hello.screen = ClientScreenInfo{PixelSize{1179, 2556}, 3.0, 120};
    hello.preferredDisplay = preferredUUID;
    return hello;
}

const std::string helloWithoutPreferredDisplay =
    "01 00 | 01 00 04 00"
    "| 06 69 50 68 6F 6E 65"                   // "iPhone"
    "| 0A 69 50 68 6F 6E 65 31 36 2C 31"       // "iPhone16,1"
    "| 04 31 38 2E 32 | 03 31 2E 30"           // "18.2", "1.0"
    "| 02 02 01 | 02 00 01"                    // codecs hevc, h264; chroma 4:2:0, 4:4:4
    "| 00 90 7E 00 | 78 00 | 73 00 00 00"      // 8,294,400 pixels, 120 fps, features 0x73
    "| 9B 04 00 00 | FC 09 00 00"              // 1179 x 2556 pixels
    "| 00 00 00 00 00 00 08 40 | 78 00";       // scale 3.0, 120 Hz

HelloAck sampleHelloAck() {
    HelloAck ack;
    ack.protocolVersion = ProtocolVersion{1, 4};
    ack.hostName = "Mac";
    ack.hostModel = "Mac14,2";
    ack.systemVersion = "14.5";
    ack.appVersion = "1.0";
    ack.features = FeatureFlags(0x73);
    ack.permissions = HostPermissionState::screenRecording | HostPermissionState::postEvents;
    ack.displays = {mainDisplay()};
    ack.activeDisplay = DisplayID{1};
    ack.hostAddresses = {HostAddress{"192.168.1.20", 57890, HostAddressKind::lan},
                         HostAddress{"100.64.0.7", 57890, HostAddressKind::tailscale},
                         HostAddress{"h", 0x1234, HostAddressKind::other}};
    return ack;
}

// Everything of the sample HelloAck up to and including activeDisplay.
const std::string helloAckHead =
    "02 00 | 01 00 04 00 | 03 4D 61 63 | 07 4D 61 63 31 34 2C 32 | 04 31 34 2E 35 | 03 31 2E 30"
    "| 73 00 00 00 | 03 | 01 " + mainDisplayHex + "| 01 00 00 00";

const std::string helloAckAddresses =
    "03 | 0C 31 39 32 2E 31 36 38 2E 31 2E 32 30 22 E2 00"  // "192.168.1.20", 57890, lan
    "| 0A 31 30 30 2E 36 34 2E 30 2E 37 22 E2 01"            // "100.64.0.7", 57890, tailscale
    "| 01 68 34 12 FF";                                      // "h", 0x1234, other

TEST(ControlMessages, GoldenEncodingsBothWays) {
    {
        SCOPED_TRACE("Hello with a preferred display");
        expectGolden(sampleHello(),
                     fromHex(helloWithoutPreferredDisplay + "| 01 00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF"));
    }
    {
        SCOPED_TRACE("Hello without a preferred display");
        Hello hello = sampleHello();
        hello.preferredDisplay.reset();
        expectGolden(hello, fromHex(helloWithoutPreferredDisplay + "| 00"));
    }
    {
        SCOPED_TRACE("HelloAck");
        expectGolden(sampleHelloAck(), fromHex(helloAckHead + "|" + helloAckAddresses));
    }
    {
        SCOPED_TRACE("Goodbye with detail");
        expectGolden(Goodbye{GoodbyeReason::hostShuttingDown, "bye"}, fromHex("03 00 | 07 | 01 03 62 79 65"));
    }
    {
        SCOPED_TRACE("Goodbye without detail");
        expectGolden(Goodbye{GoodbyeReason::hostShuttingDown, std::nullopt}, fromHex("03 00 | 07 | 00"));
    }
    {
        SCOPED_TRACE("PermissionStatus");
        expectGolden(PermissionStatus{HostPermissionState::postEvents}, fromHex("04 00 | 02"));
    }
    {
        SCOPED_TRACE("Ping: 14 bytes");
        expectGolden(Ping{1, ClientTimestamp{2}}, fromHex("05 00 | 01 00 00 00 | 02 00 00 00 00 00 00 00"));
    }
    {
        SCOPED_TRACE("Pong: 30 bytes");
        const Bytes golden = fromHex("06 00 | 09 00 00 00 | 01 00 00 00 00 00 00 00 | 02 00 00 00 00 00 00 00"
                                     "| 03 00 00 00 00 00 00 00");
        EXPECT_EQ(golden.size(), 30u);
        expectGolden(Pong{9, ClientTimestamp{1}, HostTimestamp{2}, HostTimestamp{3}}, golden);
    }
}

TEST(ControlMessages, PermissionBitsWithoutMeaningStaySet) {
    const auto status = decodePayload<PermissionStatus>(fromHex("FF"));
    EXPECT_EQ(status.permissions.rawValue, 0xFF);
    EXPECT_TRUE(status.permissions.contains(HostPermissionState::screenRecording | HostPermissionState::postEvents));
    EXPECT_EQ(payloadOf(status), fromHex("FF"));

}

TEST(ControlMessages, HelloAckWithoutAddressesFieldDecodesWithAnEmptyList) {
    const auto ack = decodeFramed<HelloAck>(fromHex(helloAckHead));
    HelloAck expected = sampleHelloAck();
    expected.hostAddresses.clear();
    EXPECT_TRUE(ack == expected);
    // Written back, the empty list is present as a zero count.
    EXPECT_EQ(framed(ack), fromHex(helloAckHead + "| 00"));
}

TEST(ControlMessages, HelloAckCarriesAtMostSixteenAddresses) {
    std::vector<HostAddress> twenty;
    for (int i = 0; i < 20; ++i) {
        twenty.push_back(HostAddress{"10.0.0." + std::to_string(i), 57890, HostAddressKind::lan});
    }
    const std::vector<HostAddress> firstSixteen(twenty.begin(), twenty.begin() + 16);

    // Writing drops the entries past the sixteenth without error.
    HelloAck ack = sampleHelloAck();
    ack.hostAddresses = twenty;
    const Bytes encoded = framed(ack);
    const std::size_t countOffset = fromHex(helloAckHead).size();
    ASSERT_GT(encoded.size(), countOffset);
    EXPECT_EQ(encoded[countOffset], 16);
    HelloAck sixteen = ack;
    sixteen.hostAddresses = firstSixteen;
    EXPECT_EQ(encoded, framed(sixteen));
    EXPECT_TRUE(decodeFramed<HelloAck>(encoded) == sixteen);

    // Even far more than 4,096 addresses encode: only sixteen are ever looked at.
    ack.hostAddresses.assign(5000, twenty[0]);
    EXPECT_EQ(framed(ack)[countOffset], 16);

    // A received list of twenty is read in full and its first sixteen are kept.
    const auto receivedList = [&](std::vector<HostAddress> list) {
        WireWriter writer(64, 1 << 20, "test");
        writer.writeArray(list, "test");
        return concat({fromHex(helloAckHead), writer.finish()});
    };
    const Bytes received = receivedList(twenty);
    WireReader reader(ByteView(received).subspan(2));
    const HelloAck decoded = HelloAck::decode(reader);
    EXPECT_EQ(decoded.hostAddresses, firstSixteen);
    EXPECT_TRUE(reader.isAtEnd());

    // Entries past the sixteenth are still checked: a bad one fails the whole message.
    Bytes withBadTail = receivedList(twenty);
    const Bytes lastHost = fromHex("09 31 30 2E 30 2E 30 2E 31 39");  // "10.0.0.19"
    const auto at = std::search(withBadTail.begin(), withBadTail.end(), lastHost.begin(), lastHost.end());
    ASSERT_NE(at, withBadTail.end());
    *(at + 1) = 0xFF;
    const auto error = decodeError<HelloAck>(ByteView(withBadTail).subspan(2));
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, WireError::invalidUTF8());
}

TEST(ControlMessages, DecodingErrors) {
    const std::string helloHead = "01 00 04 00 | 00 | 00 | 00 | 00";
    const std::string capabilities = "01 02 | 01 00 | 00 00 00 00 | 00 00 | 00 00 00 00";
    const std::string screen = "00 00 00 00 00 00 00 00 | 00 00 00 00 00 00 00 00 | 00 00";
    const std::string ackHead = "01 00 04 00 | 00 | 00 | 00 | 00 | 00 00 00 00 | 00";
    const std::string tooLongString = "80 01 00 01";  // varint 65,537
    const std::string tooManyElements = "50 01";      // varint 4,097

    runDecodeErrorCases({
        // Hello: the optional flag must be present, and a present UUID complete.
        {"Hello without its final flag", decoderOf<Hello>(), fromHex(helloHead + capabilities + screen),
         WireError::truncated(1, 0)},
        {"Hello with flag 1 and 15 bytes", decoderOf<Hello>(),
         fromHex(helloHead + capabilities + screen + "01 | 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"),
         WireError::truncated(16, 15)},
        {"Hello with flag 255", decoderOf<Hello>(), fromHex(helloHead + capabilities + screen + "FF"),
         WireError::malformed("Optional flag byte 255")},
        {"codec byte 0", decoderOf<Hello>(), fromHex(helloHead + "01 00"), WireError::invalidEnumValue("VideoCodec", 0)},
        {"codec byte 3, payload cut after it", decoderOf<Hello>(), fromHex(helloHead + "03 02 01 03"),
         WireError::invalidEnumValue("VideoCodec", 3)},
        {"chroma byte 2", decoderOf<Hello>(), fromHex(helloHead + "01 01 | 02 00 02"),
         WireError::invalidEnumValue("ChromaFormat", 2)},
        {"client name not UTF-8", decoderOf<Hello>(), fromHex("01 00 04 00 | 02 C0 80"), WireError::invalidUTF8()},
        {"codec count beyond the bytes", decoderOf<Hello>(), fromHex(helloHead + "4F FF 01"),
         WireError::truncated(1, 0)},
        {"Hello.clientName", decoderOf<Hello>(), fromHex("01 00 04 00 |" + tooLongString),
         WireError::oversized("Hello.clientName", 65537, 65536)},
        {"Hello.deviceModel", decoderOf<Hello>(), fromHex("01 00 04 00 | 00 |" + tooLongString),
         WireError::oversized("Hello.deviceModel", 65537, 65536)},
        {"Hello.systemVersion", decoderOf<Hello>(), fromHex("01 00 04 00 | 00 | 00 |" + tooLongString),
         WireError::oversized("Hello.systemVersion", 65537, 65536)},
        {"Hello.appVersion", decoderOf<Hello>(), fromHex("01 00 04 00 | 00 | 00 | 00 |" + tooLongString),
         WireError::oversized("Hello.appVersion", 65537, 65536)},
        {"ClientCapabilities.codecs", decoderOf<Hello>(), fromHex(helloHead + tooManyElements),
         WireError::oversized("ClientCapabilities.codecs", 4097, 4096)},
        {"ClientCapabilities.chromaFormats", decoderOf<Hello>(), fromHex(helloHead + "00 |" + tooManyElements),
         WireError::oversized("ClientCapabilities.chromaFormats", 4097, 4096)},

        // HelloAck.
        {"HelloAck.hostName", decoderOf<HelloAck>(), fromHex("01 00 04 00 |" + tooLongString),
         WireError::oversized("HelloAck.hostName", 65537, 65536)},
        {"HelloAck.hostModel", decoderOf<HelloAck>(), fromHex("01 00 04 00 | 00 |" + tooLongString),
         WireError::oversized("HelloAck.hostModel", 65537, 65536)},
        {"HelloAck.systemVersion", decoderOf<HelloAck>(), fromHex("01 00 04 00 | 00 | 00 |" + tooLongString),
         WireError::oversized("HelloAck.systemVersion", 65537, 65536)},
        {"HelloAck.appVersion", decoderOf<HelloAck>(), fromHex("01 00 04 00 | 00 | 00 | 00 |" + tooLongString),
         WireError::oversized("HelloAck.appVersion", 65537, 65536)},
        {"HelloAck.displays", decoderOf<HelloAck>(), fromHex(ackHead + tooManyElements),
         WireError::oversized("HelloAck.displays", 4097, 4096)},
        {"HelloAck.hostAddresses", decoderOf<HelloAck>(), fromHex(ackHead + "00 | 01 00 00 00 |" + tooManyElements),
         WireError::oversized("HelloAck.hostAddresses", 4097, 4096)},
        {"HelloAck cut inside activeDisplay", decoderOf<HelloAck>(), fromHex(ackHead + "00 | 01 00"),
         WireError::truncated(4, 2)},
        {"HelloAck address list cut after its count", decoderOf<HelloAck>(),
         fromHex(ackHead + "00 | 01 00 00 00 | 01"), WireError::truncated(1, 0)},
        {"HelloAck address without its kind", decoderOf<HelloAck>(),
         fromHex(ackHead + "00 | 01 00 00 00 | 01 | 01 68 22 E2"), WireError::truncated(1, 0)},

        // Goodbye: the reason is checked before the flag is looked at.
        {"Goodbye reason 10", decoderOf<Goodbye>(), fromHex("0A"), WireError::invalidEnumValue("GoodbyeReason", 10)},
        {"Goodbye reason 255 with a bad flag", decoderOf<Goodbye>(), fromHex("FF 07"),
         WireError::invalidEnumValue("GoodbyeReason", 255)},
        {"Goodbye without its flag", decoderOf<Goodbye>(), fromHex("07"), WireError::truncated(1, 0)},
        {"Goodbye flag 2", decoderOf<Goodbye>(), fromHex("07 02"), WireError::malformed("Optional flag byte 2")},
        {"Goodbye.detail", decoderOf<Goodbye>(), fromHex("07 01 |" + tooLongString),
         WireError::oversized("Goodbye.detail", 65537, 65536)},
        {"Goodbye detail not UTF-8", decoderOf<Goodbye>(), fromHex("07 01 | 03 ED A0 80"), WireError::invalidUTF8()},
        {"Goodbye detail cut", decoderOf<Goodbye>(), fromHex("07 01 | 05 61"), WireError::truncated(5, 1)},

        // Fixed-size messages.
        {"PermissionStatus empty", decoderOf<PermissionStatus>(), Bytes{}, WireError::truncated(1, 0)},
        {"Ping cut in its time", decoderOf<Ping>(), fromHex("01 00 00 00 | 02 00"), WireError::truncated(8, 2)},
        {"Pong empty", decoderOf<Pong>(), Bytes{}, WireError::truncated(4, 0)},
    });
}

TEST(ControlMessages, EncodingRefusesFieldsAboveTheirLimitsNamingThem) {
    const std::string tooLong(65537, 'a');
    struct Case {
        std::string field;
        std::function<std::optional<WireError>()> encode;
        std::int64_t length;
        std::int64_t limit;
    };
    const auto helloWith = [](auto change) {
        return [change] {
            Hello hello = sampleHello();
            change(hello);
            return encodeError(hello);
        };
    };
    const auto ackWith = [](auto change) {
        return [change] {
            HelloAck ack = sampleHelloAck();
            change(ack);
            return encodeError(ack);
        };
    };
    const std::vector<Case> cases = {
        {"Hello.clientName", helloWith([&](Hello& m) { m.clientName = tooLong; }), 65537, 65536},
        {"Hello.deviceModel", helloWith([&](Hello& m) { m.deviceModel = tooLong; }), 65537, 65536},
        {"Hello.systemVersion", helloWith([&](Hello& m) { m.systemVersion = tooLong; }), 65537, 65536},
        {"Hello.appVersion", helloWith([&](Hello& m) { m.appVersion = tooLong; }), 65537, 65536},
        {"ClientCapabilities.codecs",
         helloWith([](Hello& m) { m.capabilities.codecs.assign(4097, VideoCodec::h264); }), 4097, 4096},
        {"ClientCapabilities.chromaFormats",
         helloWith([](Hello& m) { m.capabilities.chromaFormats.assign(4097, ChromaFormat::yuv420); }), 4097, 4096},
        {"HelloAck.hostName", ackWith([&](HelloAck& m) { m.hostName = tooLong; }), 65537, 65536},
        {"HelloAck.hostModel", ackWith([&](HelloAck& m) { m.hostModel = tooLong; }), 65537, 65536},
        {"HelloAck.systemVersion", ackWith([&](HelloAck& m) { m.systemVersion = tooLong; }), 65537, 65536},
        {"HelloAck.appVersion", ackWith([&](HelloAck& m) { m.appVersion = tooLong; }), 65537, 65536},
        {"HelloAck.displays", ackWith([](HelloAck& m) { m.displays.assign(4097, DisplayInfo{}); }), 4097, 4096},
        {"Goodbye.detail", [&] { return encodeError(Goodbye{GoodbyeReason::normal, tooLong}); }, 65537, 65536},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        const auto error = c.encode();
        ASSERT_TRUE(error);
        EXPECT_EQ(*error, WireError::oversized(c.field, c.length, c.limit));
    }

    // The largest allowed values travel both ways.
    Hello largest = sampleHello();
    largest.clientName = std::string(65536, 'n');
    largest.capabilities.codecs.assign(4096, VideoCodec::hevc);
    EXPECT_TRUE(decodePayload<Hello>(payloadOf(largest)) == largest);
}

TEST(ControlMessages, EveryShortPayloadIsTruncated) {
    const Bytes hello = payloadOf(sampleHello());
    expectEveryPrefixTruncated<Hello>(hello);
    Hello noPreference = sampleHello();
    noPreference.preferredDisplay.reset();
    expectEveryPrefixTruncated<Hello>(payloadOf(noPreference));

    // The one complete prefix of a HelloAck ends right after activeDisplay.
    const Bytes ack = payloadOf(sampleHelloAck());
    expectEveryPrefixTruncated<HelloAck>(ack, {fromHex(helloAckHead).size() - 2});

    expectEveryPrefixTruncated<Goodbye>(payloadOf(Goodbye{GoodbyeReason::protocolError, "detail"}));
    expectEveryPrefixTruncated<PermissionStatus>(payloadOf(PermissionStatus{HostPermissionState(3)}));
    expectEveryPrefixTruncated<Ping>(payloadOf(Ping{1, ClientTimestamp{2}}));
    expectEveryPrefixTruncated<Pong>(payloadOf(Pong{1, ClientTimestamp{2}, HostTimestamp{3}, HostTimestamp{4}}));
}

TEST(ControlMessages, RandomValuesSurviveTheirRoundTrip) {
    expectRandomRoundTrips<Hello>(201, [](RandomValues& r) { return r.hello(); });
    expectRandomRoundTrips<HelloAck>(202, [](RandomValues& r) { return r.helloAck(); });
    expectRandomRoundTrips<Goodbye>(203, [](RandomValues& r) { return r.goodbye(); });
    expectRandomRoundTrips<PermissionStatus>(204, [](RandomValues& r) { return r.permissionStatus(); });
    expectRandomRoundTrips<Ping>(205, [](RandomValues& r) { return r.ping(); });
    expectRandomRoundTrips<Pong>(206, [](RandomValues& r) { return r.pong(); });
}

TEST(ControlMessages, DecodersThrowOnlyWireErrors) {
    RandomValues random(31);
    expectOnlyWireErrors<Hello>({payloadOf(sampleHello()), payloadOf(random.hello())}, 1);
    expectOnlyWireErrors<HelloAck>({payloadOf(sampleHelloAck()), payloadOf(random.helloAck())}, 2);
    expectOnlyWireErrors<Goodbye>({payloadOf(Goodbye{GoodbyeReason::normal, "x"})}, 3);
    expectOnlyWireErrors<PermissionStatus>({}, 4, 300);
    expectOnlyWireErrors<Ping>({}, 5, 300);
    expectOnlyWireErrors<Pong>({}, 6, 300);
}

TEST(ControlMessages, EqualityComparesFloatsAsNumbersAndEveryField) {
    Hello a = sampleHello();
    Hello b = a;
    a.screen.scale = 0.0;
    b.screen.scale = -0.0;
    EXPECT_TRUE(a == b);
    EXPECT_EQ(std::hash<Hello>{}(a), std::hash<Hello>{}(b));

    b.screen.scale = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(b == b);

    // Equal up to one field each: every field takes part in equality.
    const std::vector<std::function<void(HelloAck&)>> changes = {
        [](HelloAck& m) { m.protocolVersion.minor = 5; },
        [](HelloAck& m) { m.hostName = "Other"; },
        [](HelloAck& m) { m.permissions = HostPermissionState{}; },
        [](HelloAck& m) { m.displays[0].isMain = false; },
        [](HelloAck& m) { m.activeDisplay = DisplayID{2}; },
        [](HelloAck& m) { m.hostAddresses.pop_back(); },
    };
    for (const auto& change : changes) {
        HelloAck changed = sampleHelloAck();
        change(changed);
        EXPECT_FALSE(changed == sampleHelloAck());
    }
    EXPECT_FALSE((Goodbye{GoodbyeReason::normal, ""}) == (Goodbye{GoodbyeReason::normal, std::nullopt}));
}

} // namespace
} // namespace druvel::protocol
