#include "platform/Hex.h"
#include "platform/JsonReader.h"
#include "platform/JsonWriter.h"
#include "protocol/HostAddress.h"
#include "protocol/WireError.h"
#include "protocol/WireReader.h"
#include "protocol/WireWriter.h"

#include "JsonTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace druvel::protocol {
namespace {

Bytes hex(std::string_view text) { return platform::hexDecode(text).value(); }

Bytes encoded(const HostAddress& address) {
    WireWriter writer(64, 262144, "message");
    address.encode(writer);
    return writer.finish();
}

HostAddress decoded(const Bytes& bytes) {
    WireReader reader(bytes);
    return HostAddress::decode(reader);
}

WireError decodeError(const Bytes& bytes) {
    try {
        decoded(bytes);
    } catch (const WireError& error) {
        return error;
    }
    ADD_FAILURE() << "decoding succeeded";
    return WireError::malformed("no error");
}

TEST(HostAddressBinary, GoldenBytesForEveryKind) {
    struct Case {
        HostAddress address;
        std::string hex;
    };
    const Case cases[] = {
        {{"192.168.1.20", 57890, HostAddressKind::lan}, "0c3139322e3136382e312e323022e200"},
        {{"100.101.102.103", 57890, HostAddressKind::tailscale}, "0f3130302e3130312e3130322e31303322e201"},
        {{"studio.tail1234.ts.net", 1, HostAddressKind::magicDNS}, "1673747564696f2e7461696c313233342e74732e6e6574010002"},
        {{"fd00::1", 65535, HostAddressKind::other}, "07666430303a3a31ffffff"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encoded(c.address), hex(c.hex)) << c.address.host;
        EXPECT_EQ(decoded(hex(c.hex)), c.address) << c.address.host;
    }
}

TEST(HostAddressBinary, KindByteOutsideTheTableDecodesAsOther) {
    for (const std::uint8_t kind : {3, 7, 128, 254}) {
        Bytes bytes = hex("07666430303a3a3122e2");
        bytes.push_back(kind);
        EXPECT_EQ(decoded(bytes), (HostAddress{"fd00::1", 57890, HostAddressKind::other})) << int(kind);
    }
}

TEST(HostAddressBinary, Failures) {
    EXPECT_EQ(decodeError(hex("07666430303a3a31")), WireError::truncated(2, 0));
    EXPECT_EQ(decodeError(hex("07666430303a3a3122")), WireError::truncated(2, 1));
    EXPECT_EQ(decodeError(hex("07666430303a3a3122e2")), WireError::truncated(1, 0));
    EXPECT_EQ(decodeError(hex("07666430303a")), WireError::truncated(7, 5));
    EXPECT_EQ(decodeError(hex("02c32822e200")), WireError::invalidUTF8());
    EXPECT_EQ(decodeError(hex("80010001")), WireError::oversized("HostAddress.host", 65537, 65536));

    try {
        encoded(HostAddress{std::string(65537, 'h'), 1, HostAddressKind::lan});
        ADD_FAILURE() << "a 65,537-byte host was encoded";
    } catch (const WireError& error) {
        EXPECT_EQ(error, WireError::oversized("HostAddress.host", 65537, 65536));
    }
}

TEST(HostAddressKindRaw, OnlyTheFourRawValuesAreKinds) {
    int kinds = 0;
    for (int raw = 0; raw <= 255; ++raw) {
        if (const auto kind = hostAddressKindFromRaw(static_cast<std::uint8_t>(raw))) {
            EXPECT_EQ(rawValue(*kind), raw);
            ++kinds;
        }
    }
    EXPECT_EQ(kinds, 4);
    EXPECT_EQ(hostAddressKindFromRaw(255), HostAddressKind::other);
}

TEST(HostAddressValues, EqualityAndHashCoverEveryField) {
    const HostAddress base{"10.0.0.2", 57890, HostAddressKind::lan};
    EXPECT_EQ(std::hash<HostAddress>{}(base), std::hash<HostAddress>{}(HostAddress{"10.0.0.2", 57890, HostAddressKind::lan}));
    EXPECT_NE(base, (HostAddress{"10.0.0.3", 57890, HostAddressKind::lan}));
    EXPECT_NE(base, (HostAddress{"10.0.0.2", 57891, HostAddressKind::lan}));
    EXPECT_NE(base, (HostAddress{"10.0.0.2", 57890, HostAddressKind::other}));
}

} // namespace
} // namespace druvel::protocol

namespace druvel::protocol {
namespace {

using platform::JsonDecodingError;

TEST(HostAddressJson, GoldenTextForEveryKind) {
    struct Case {
        HostAddress address;
        std::string json;
    };
    const Case cases[] = {
        {{"192.168.1.20", 57890, HostAddressKind::lan}, R"({"host":"192.168.1.20","port":57890,"kind":0})"},
        {{"100.101.102.103", 57890, HostAddressKind::tailscale}, R"({"host":"100.101.102.103","port":57890,"kind":1})"},
        {{"studio.tail1234.ts.net", 1, HostAddressKind::magicDNS}, R"({"host":"studio.tail1234.ts.net","port":1,"kind":2})"},
        {{"fd00::1", 65535, HostAddressKind::other}, R"({"host":"fd00::1","port":65535,"kind":255})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::encodeJsonText(c.address), c.json);
        EXPECT_EQ(platform::decodeJsonText<HostAddress>(c.json), c.address);
    }
}

TEST(HostAddressJson, KindOutsideTheTableAndOtherBadValuesFail) {
    // Stricter than the binary form, where 7 reads as `other`.
    const auto kind7 = jsonError<HostAddress>(R"({"host":"fd00::1","port":1,"kind":7})");
    EXPECT_EQ(kind7.errorCase(), JsonDecodingError::Case::dataCorrupted);
    EXPECT_EQ(kind7.path(), "kind");

    EXPECT_EQ(jsonError<HostAddress>(R"({"host":"fd00::1","port":1,"kind":256})").path(), "kind");
    EXPECT_EQ(jsonError<HostAddress>(R"({"host":"fd00::1","port":1,"kind":"lan"})").path(), "kind");
    EXPECT_EQ(jsonError<HostAddress>(R"({"host":"fd00::1","port":65536,"kind":0})").path(), "port");
    EXPECT_EQ(jsonError<HostAddress>(R"({"host":"fd00::1","port":-1,"kind":0})").path(), "port");

    const auto noKind = jsonError<HostAddress>(R"({"host":"fd00::1","port":1})");
    EXPECT_EQ(noKind.errorCase(), JsonDecodingError::Case::keyNotFound);
    EXPECT_EQ(noKind.path(), "kind");
    const auto nullHost = jsonError<HostAddress>(R"({"host":null,"port":1,"kind":0})");
    EXPECT_EQ(nullHost.errorCase(), JsonDecodingError::Case::valueNotFound);
    EXPECT_EQ(nullHost.path(), "host");
}

} // namespace
} // namespace druvel::protocol
