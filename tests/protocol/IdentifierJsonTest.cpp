#include "platform/JsonReader.h"
#include "platform/JsonWriter.h"
#include "protocol/IdentifierJson.h"

#include <gtest/gtest.h>

#include <string>

namespace druvel::protocol {
namespace {

using platform::JsonDecodingError;

template <class T>
T fromText(std::string_view text) {
    const nlohmann::json document = platform::parseJson(text);
    return decodeIdentifierJson<T>(platform::JsonReader(document));
}

template <class T>
void expectRefused(std::string_view text) {
    try {
        fromText<T>(text);
        ADD_FAILURE() << "accepted " << text;
    } catch (const JsonDecodingError& error) {
        EXPECT_NE(error.errorCase(), JsonDecodingError::Case::keyNotFound) << text;
    }
}

TEST(IdentifierJson, BareNumbersAtTheEdgesOfEachRange) {
    EXPECT_EQ(platform::encodeJsonText(DisplayID{1}), "1");
    EXPECT_EQ(fromText<DisplayID>("1"), DisplayID{1});

    EXPECT_EQ(platform::encodeJsonText(DisplayID{4294967295u}), "4294967295");
    EXPECT_EQ(fromText<DisplayID>("4294967295"), DisplayID{4294967295u});
    EXPECT_EQ(platform::encodeJsonText(StreamID{255}), "255");
    EXPECT_EQ(fromText<StreamID>("255"), StreamID{255});
    EXPECT_EQ(platform::encodeJsonText(ConfigurationID{65535}), "65535");
    EXPECT_EQ(fromText<ConfigurationID>("65535"), ConfigurationID{65535});
    EXPECT_EQ(platform::encodeJsonText(FrameNumber{4294967295u}), "4294967295");
    EXPECT_EQ(fromText<FrameNumber>("4294967295"), FrameNumber{4294967295u});
    EXPECT_EQ(platform::encodeJsonText(InputSequence{0}), "0");
    EXPECT_EQ(fromText<InputSequence>("0"), InputSequence{0});
    EXPECT_EQ(platform::encodeJsonText(HostTimestamp{18446744073709551615ull}), "18446744073709551615");
    EXPECT_EQ(fromText<HostTimestamp>("18446744073709551615"), HostTimestamp{18446744073709551615ull});
    EXPECT_EQ(platform::encodeJsonText(ClientTimestamp{1234567890123ull}), "1234567890123");
    EXPECT_EQ(fromText<ClientTimestamp>("1234567890123"), ClientTimestamp{1234567890123ull});
}

TEST(IdentifierJson, NumbersThatDoNotFitOrAreNotIntegersAreRefused) {
    expectRefused<StreamID>("256");
    expectRefused<StreamID>("-1");
    expectRefused<ConfigurationID>("65536");
    expectRefused<DisplayID>("4294967296");
    expectRefused<FrameNumber>("1.5");
    expectRefused<InputSequence>("\"7\"");
    expectRefused<HostTimestamp>("18446744073709551616");
    expectRefused<ClientTimestamp>("-1");
    expectRefused<DisplayID>("null");
    expectRefused<DisplayID>("{\"rawValue\":1}");
}

TEST(IdentifierJson, EmbeddedAsAField) {
    platform::JsonWriter writer;
    writer.beginObject().field("stream", StreamID{3}).field("frame", FrameNumber{9}).endObject();
    const std::string text = writer.take();
    EXPECT_EQ(text, R"({"stream":3,"frame":9})");

    const nlohmann::json document = platform::parseJson(text);
    const platform::JsonReader reader(document);
    EXPECT_EQ(reader.required("frame", decodeIdentifierJson<FrameNumber>), FrameNumber{9});
    try {
        reader.required("display", decodeIdentifierJson<DisplayID>);
        ADD_FAILURE() << "missing key accepted";
    } catch (const JsonDecodingError& error) {
        EXPECT_EQ(error.errorCase(), JsonDecodingError::Case::keyNotFound);
        EXPECT_EQ(error.path(), "display");
    }
}

} // namespace
} // namespace druvel::protocol
