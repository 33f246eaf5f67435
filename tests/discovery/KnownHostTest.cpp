#include "discovery/KnownHost.h"

#include "platform/JsonReader.h"
#include "platform/JsonWriter.h"

#include <gtest/gtest.h>

#include <string>

namespace druvel::discovery {
namespace {

using protocol::HostEndpoint;

KnownHost studio() {
    KnownHost host;
    host.fingerprint.bytes = Bytes(32, 0xFB); // base64 "+/v7...", so the text carries "\/"
    host.hostKey.rawRepresentation = Bytes(32, 0x00);
    host.name = "Studio";
    host.endpoints = {HostEndpoint::bonjour("Studio", "_druvel._udp", "local."),
                      HostEndpoint::hostPort("fd7a:115c:a1e0::5", 57890)};
    return host;
}

std::string repeated(const std::string& text, int count) {
    std::string result;
    for (int i = 0; i < count; ++i) {
        result += text;
    }
    return result;
}

TEST(KnownHost, EncodesInTheStoredFormWithOptionalKeysLeftOut) {
    const std::string fingerprint = repeated("+\\/v7", 10) + "+\\/s=";
    const std::string key = std::string(43, 'A') + "=";
    const std::string endpoints = R"([{"bonjour":{"name":"Studio","type":"_druvel._udp","domain":"local."}},)"
                                  R"({"hostPort":{"host":"fd7a:115c:a1e0::5","port":57890}}])";
    const std::string base = R"({"fingerprint":{"bytes":")" + fingerprint + R"("},"hostKey":{"rawRepresentation":")" +
                             key + R"("},"name":"Studio","endpoints":)" + endpoints;

    KnownHost host = studio();
    EXPECT_EQ(platform::encodeJsonText(host), base + "}");

    host.lastConnected = platform::Date{736257600.25};
    host.lastDisplayUUID = platform::Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    EXPECT_EQ(platform::encodeJsonText(host),
              base + R"(,"lastConnected":736257600.25,"lastDisplayUUID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"})");

    host.lastConnected = platform::Date{0};
    EXPECT_EQ(platform::parseJson(platform::encodeJsonText(host))["lastConnected"], 0);
}

TEST(KnownHost, DecodesWhatItEncodesAndAcceptsEscapedSlashes) {
    KnownHost full = studio();
    full.lastConnected = platform::Date{-12.5};
    full.lastDisplayUUID = platform::Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    for (const KnownHost& host : {studio(), full}) {
        const std::string text = platform::encodeJsonText(host);
        ASSERT_NE(text.find("\\/"), std::string::npos);
        EXPECT_EQ(platform::decodeJsonText<KnownHost>(text), host);
    }

    // Plain "/", null optionals, unknown keys, other key order, a lower-case UUID, an empty list.
    const std::string written = std::string(R"({"name":"Desk","extra":[1],"endpoints":[],"lastConnected":null,)") +
                                R"("lastDisplayUUID":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f",)" +
                                R"("hostKey":{"rawRepresentation":")" + std::string(43, 'A') + R"(="},)" +
                                R"("fingerprint":{"bytes":")" + repeated("+/v7", 10) + R"(+/s="}})";
    const auto decoded = platform::decodeJsonText<KnownHost>(written);
    EXPECT_EQ(decoded.fingerprint.bytes, Bytes(32, 0xFB));
    EXPECT_EQ(decoded.name, "Desk");
    EXPECT_TRUE(decoded.endpoints.empty());
    EXPECT_FALSE(decoded.lastConnected.has_value());
    EXPECT_EQ(decoded.lastDisplayUUID->text(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

    // lastConnected counts from 2001-01-01 00:00:00 UTC.
    nlohmann::json withDate = platform::parseJson(platform::encodeJsonText(studio()));
    withDate["lastConnected"] = 0;
    EXPECT_EQ(platform::JsonReader(withDate).decode<KnownHost>().lastConnected->unixSeconds(), 978307200.0);
}

TEST(KnownHost, DecodingFailsOnMissingOrMistypedFields) {
    const nlohmann::json valid = platform::parseJson(platform::encodeJsonText(studio()));
    struct Case {
        const char* what;
        std::function<void(nlohmann::json&)> change;
        platform::JsonDecodingError::Case expected;
        std::string message = {};
    };
    const std::vector<Case> cases{
        {"no endpoints", [](auto& j) { j.erase("endpoints"); }, platform::JsonDecodingError::Case::keyNotFound},
        {"no name", [](auto& j) { j.erase("name"); }, platform::JsonDecodingError::Case::keyNotFound},
        {"name null", [](auto& j) { j["name"] = nullptr; }, platform::JsonDecodingError::Case::valueNotFound},
        {"key as text", [](auto& j) { j["hostKey"] = "AAAA"; }, platform::JsonDecodingError::Case::typeMismatch},
        {"date as text", [](auto& j) { j["lastConnected"] = "yesterday"; },
         platform::JsonDecodingError::Case::typeMismatch},
        {"UUID as number", [](auto& j) { j["lastDisplayUUID"] = 7; }, platform::JsonDecodingError::Case::typeMismatch},
        {"endpoint with both cases",
         [](auto& j) { j["endpoints"][0]["hostPort"] = {{"host", "10.0.0.2"}, {"port", 1}}; },
         platform::JsonDecodingError::Case::typeMismatch, "Invalid number of keys found, expected one."},
        {"endpoint with neither case", [](auto& j) { j["endpoints"][0] = nlohmann::json::object(); },
         platform::JsonDecodingError::Case::typeMismatch, "Invalid number of keys found, expected one."},
    };
    for (const auto& c : cases) {
        nlohmann::json changed = valid;
        c.change(changed);
        try {
            (void)platform::JsonReader(changed).decode<KnownHost>();
            ADD_FAILURE() << c.what << " decoded";
        } catch (const platform::JsonDecodingError& error) {
            EXPECT_EQ(error.errorCase(), c.expected) << c.what << ": " << error.description();
            if (!c.message.empty()) {
                EXPECT_EQ(error.message(), c.message) << c.what;
            }
        }
    }
}

TEST(KnownHost, IdentityIsTheFingerprintWhileEqualityCoversEveryField) {
    KnownHost renamed = studio();
    renamed.name = "Studio 2";
    EXPECT_EQ(renamed.id(), studio().id());
    EXPECT_NE(renamed, studio());

    KnownHost dated = studio();
    dated.lastConnected = platform::Date{0};
    EXPECT_NE(dated, studio());
    EXPECT_EQ(std::hash<KnownHost>{}(studio()), std::hash<KnownHost>{}(studio()));
}

} // namespace
} // namespace druvel::discovery
