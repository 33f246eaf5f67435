#include "platform/Hex.h"
#include "platform/JsonReader.h"
#include "platform/JsonWriter.h"
#include "protocol/StaticPublicKey.h"

#include "JsonTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace druvel::protocol {
namespace {

using platform::JsonDecodingError;

Bytes hex(std::string_view text) { return platform::hexDecode(text).value(); }

// Its base64 text holds "+" and "/", which the JSON text writes as "\/".
const Bytes keyBytes = hex("fb3875b2ef2c69a6e3205d9ad714518ecb084582bffc3976b3f02d6aa7e4215e");
const std::string keyJson = R"({"rawRepresentation":"+zh1su8saabjIF2a1xRRjssIRYK\/\/Dl2s\/AtaqfkIV4="})";

TEST(DeviceKeyJson, GoldenTextBothWays) {
    const StaticPublicKey key{keyBytes};
    EXPECT_EQ(platform::encodeJsonText(key), keyJson);
    EXPECT_EQ(platform::decodeJsonText<StaticPublicKey>(keyJson), key);

    // 32 bytes are 44 base64 characters ending in one "=".
    const auto document = nlohmann::json::parse(platform::encodeJsonText(key));
    EXPECT_EQ(document.size(), 1u);
    EXPECT_EQ(document["rawRepresentation"].get<std::string>().size(), 44u);

    const DeviceFingerprint fingerprint{keyBytes};
    EXPECT_EQ(platform::encodeJsonText(fingerprint), R"({"bytes":"+zh1su8saabjIF2a1xRRjssIRYK\/\/Dl2s\/AtaqfkIV4="})");
}

TEST(DeviceKeyJson, SlashReadsEscapedOrNotAndAnyLengthIsAValue) {
    EXPECT_EQ(platform::decodeJsonText<StaticPublicKey>(
                  R"({"rawRepresentation":"+zh1su8saabjIF2a1xRRjssIRYK//Dl2s/AtaqfkIV4="})"),
              StaticPublicKey{keyBytes});

    // 31 bytes: a value like any other here; the paired-peer store is what refuses it.
    const DeviceFingerprint shortFingerprint = platform::decodeJsonText<DeviceFingerprint>(
        R"({"bytes":"4OHi4+Tl5ufo6err7O3u7\/Dx8vP09fb3+Pn6+\/z9\/g==","note":true})");
    EXPECT_EQ(shortFingerprint.bytes, hex("e0e1e2e3e4e5e6e7e8e9eaebecedeeeff0f1f2f3f4f5f6f7f8f9fafbfcfdfe"));
    EXPECT_EQ(platform::decodeJsonText<DeviceFingerprint>(R"({"bytes":""})").bytes, Bytes{});
}

TEST(DeviceKeyJson, Failures) {
    struct Case {
        const char* text;
        JsonDecodingError::Case errorCase;
    };
    const Case cases[] = {
        {R"({})", JsonDecodingError::Case::keyNotFound},
        {R"({"rawrepresentation":"AAAA"})", JsonDecodingError::Case::keyNotFound},
        {R"({"rawRepresentation":null})", JsonDecodingError::Case::valueNotFound},
        {R"({"rawRepresentation":12})", JsonDecodingError::Case::typeMismatch},
        {R"({"rawRepresentation":"AAA"})", JsonDecodingError::Case::dataCorrupted},
        {R"({"rawRepresentation":"AA-_"})", JsonDecodingError::Case::dataCorrupted},
        {R"({"rawRepresentation":"AA AA"})", JsonDecodingError::Case::dataCorrupted},
        {R"("AAAA")", JsonDecodingError::Case::typeMismatch},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(jsonError<StaticPublicKey>(c.text).errorCase(), c.errorCase) << c.text;
    }
    EXPECT_EQ(jsonError<DeviceFingerprint>(R"({"rawRepresentation":"AAAA"})").path(), "bytes");
}

TEST(DeviceKeyValues, EqualityAndHashFollowTheBytes) {
    Bytes flipped = keyBytes;
    flipped[31] ^= 0x01;
    EXPECT_EQ(StaticPublicKey{keyBytes}, StaticPublicKey{Bytes(keyBytes)});
    EXPECT_EQ(std::hash<StaticPublicKey>{}(StaticPublicKey{keyBytes}),
              std::hash<StaticPublicKey>{}(StaticPublicKey{Bytes(keyBytes)}));
    EXPECT_NE(StaticPublicKey{keyBytes}, StaticPublicKey{flipped});
    EXPECT_NE(DeviceFingerprint{keyBytes}, DeviceFingerprint{flipped});
}

} // namespace
} // namespace druvel::protocol
