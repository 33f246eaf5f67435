#include "platform/JsonReader.h"
#include "platform/JsonWriter.h"
#include "protocol/HostEndpoint.h"

#include "JsonTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <unordered_set>

namespace druvel::protocol {
namespace {

// "Café" spelled with a precomposed é and with e followed by a combining acute accent.
const std::string composed = "Caf\xC3\xA9";
const std::string decomposed = "Cafe\xCC\x81";

TEST(HostEndpointValues, CanonicallyEquivalentTextsAreEqualAndHashAlike) {
    const std::pair<HostEndpoint, HostEndpoint> pairs[] = {
        {HostEndpoint::bonjour(composed + " Mac", "_druvel._udp", "local."),
         HostEndpoint::bonjour(decomposed + " Mac", "_druvel._udp", "local.")},
        {HostEndpoint::bonjour("Mac", "_druvel._udp", composed + ".local."),
         HostEndpoint::bonjour("Mac", "_druvel._udp", decomposed + ".local.")},
        {HostEndpoint::hostPort(composed + ".local", 57890), HostEndpoint::hostPort(decomposed + ".local", 57890)},
    };
    std::hash<HostEndpoint> hash;
    for (const auto& [a, b] : pairs) {
        EXPECT_EQ(a, b);
        EXPECT_EQ(hash(a), hash(b));
    }

    std::unordered_set<HostEndpoint> set{pairs[2].first, pairs[2].second};
    EXPECT_EQ(set.size(), 1u);
}

TEST(HostEndpointValues, CaseFieldsAndCompatibilityFormsDistinguish) {
    EXPECT_NE(HostEndpoint::hostPort("10.0.0.2", 57890), HostEndpoint::hostPort("10.0.0.2", 57891));
    EXPECT_NE(HostEndpoint::hostPort("10.0.0.2", 57890), HostEndpoint::hostPort("10.0.0.3", 57890));
    EXPECT_NE(HostEndpoint::bonjour("a", "b", "c"), HostEndpoint::bonjour("a", "b", "d"));
    EXPECT_NE(HostEndpoint::bonjour("a", "b", "c"), HostEndpoint::bonjour("a", "c", "c"));
    // The same texts in the other case are a different endpoint.
    EXPECT_NE(HostEndpoint::bonjour("mac", "", ""), HostEndpoint::hostPort("mac", 0));
    // Only canonical equivalence counts: the ligature "fi" is not the two letters.
    EXPECT_NE(HostEndpoint::hostPort("\xEF\xAC\x81le.local", 1), HostEndpoint::hostPort("file.local", 1));
    // Letter case is significant.
    EXPECT_NE(HostEndpoint::hostPort("Mac.local", 1), HostEndpoint::hostPort("mac.local", 1));
}

} // namespace
} // namespace druvel::protocol

namespace druvel::protocol {
namespace {

using platform::JsonDecodingError;

TEST(HostEndpointJson, GoldenTextForBothCases) {
    const HostEndpoint bonjour = HostEndpoint::bonjour("Studio", "_druvel._udp", "local.");
    const std::string bonjourJson = R"({"bonjour":{"name":"Studio","type":"_druvel._udp","domain":"local."}})";
    EXPECT_EQ(platform::encodeJsonText(bonjour), bonjourJson);
    EXPECT_EQ(platform::decodeJsonText<HostEndpoint>(bonjourJson), bonjour);

    const HostEndpoint hostPort = HostEndpoint::hostPort("fe80::1%en0", 57890);
    const std::string hostPortJson = R"({"hostPort":{"host":"fe80::1%en0","port":57890}})";
    EXPECT_EQ(platform::encodeJsonText(hostPort), hostPortJson);
    EXPECT_EQ(platform::decodeJsonText<HostEndpoint>(hostPortJson), hostPort);

    // Non-ASCII text is written as it is and reads back equal.
    const HostEndpoint accented = HostEndpoint::bonjour(composed, "_druvel._udp", "local.");
    EXPECT_EQ(platform::decodeJsonText<HostEndpoint>(platform::encodeJsonText(accented)), accented);
}

TEST(HostEndpointJson, OtherOuterKeysAreIgnored) {
    EXPECT_EQ(platform::decodeJsonText<HostEndpoint>(R"({"note":1,"hostPort":{"host":"mac.local","port":1,"x":2}})"),
              HostEndpoint::hostPort("mac.local", 1));
    EXPECT_EQ(platform::decodeJsonText<HostEndpoint>(R"({"bonjour":{"name":"a","type":"b","domain":"c"},"hostport":{}})"),
              HostEndpoint::bonjour("a", "b", "c"));
}

TEST(HostEndpointJson, ExactlyOneCaseKey) {
    for (const char* text : {R"({})", R"({"other":{"host":"a","port":1}})",
                             R"({"bonjour":{"name":"a","type":"b","domain":"c"},"hostPort":{"host":"a","port":1}})",
                             R"({"bonjour":null,"hostPort":{"host":"a","port":1}})"}) {
        const auto error = jsonError<HostEndpoint>(text);
        EXPECT_EQ(error.errorCase(), JsonDecodingError::Case::typeMismatch) << text;
        EXPECT_EQ(error.message(), "Invalid number of keys found, expected one.") << text;
    }
}

TEST(HostEndpointJson, CaseFieldsAreRequiredAndChecked) {
    struct Case {
        const char* text;
        JsonDecodingError::Case errorCase;
        const char* path;
    };
    const Case cases[] = {
        {R"({"hostPort":{"host":"a","port":65536}})", JsonDecodingError::Case::dataCorrupted, "hostPort.port"},
        {R"({"hostPort":{"host":"a","port":-1}})", JsonDecodingError::Case::dataCorrupted, "hostPort.port"},
        {R"({"hostPort":{"host":"a"}})", JsonDecodingError::Case::keyNotFound, "hostPort.port"},
        {R"({"hostPort":{"host":null,"port":1}})", JsonDecodingError::Case::valueNotFound, "hostPort.host"},
        {R"({"hostPort":null})", JsonDecodingError::Case::valueNotFound, "hostPort"},
        {R"({"bonjour":{"name":"a","type":"b"}})", JsonDecodingError::Case::keyNotFound, "bonjour.domain"},
        {R"({"bonjour":{"name":"a","type":7,"domain":"c"}})", JsonDecodingError::Case::typeMismatch, "bonjour.type"},
        {R"(["hostPort"])", JsonDecodingError::Case::typeMismatch, ""},
    };
    for (const auto& c : cases) {
        const auto error = jsonError<HostEndpoint>(c.text);
        EXPECT_EQ(error.errorCase(), c.errorCase) << c.text << " " << error.description();
        EXPECT_EQ(error.path(), c.path) << c.text;
    }
}

} // namespace
} // namespace druvel::protocol
