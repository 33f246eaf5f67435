#include "platform/JsonReader.h"
#include "platform/JsonWriter.h"
#include "protocol/EnumerationJson.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace druvel::protocol {
namespace {

using platform::JsonDecodingError;

template <class E>
E fromText(std::string_view text) {
    const nlohmann::json document = platform::parseJson(text);
    return decodeEnumerationJson<E>(platform::JsonReader(document));
}

template <class E>
JsonDecodingError refusal(std::string_view text) {
    try {
        fromText<E>(text);
    } catch (const JsonDecodingError& error) {
        return error;
    }
    ADD_FAILURE() << "accepted " << text;
    return JsonDecodingError(JsonDecodingError::Case::keyNotFound, "", "");
}

// Every case is its raw value as a bare number, both ways.
template <class E>
void expectNumbers(const std::vector<std::pair<E, std::string>>& table) {
    for (const auto& [value, text] : table) {
        SCOPED_TRACE(text);
        EXPECT_EQ(platform::encodeJsonText(value), text);
        EXPECT_EQ(fromText<E>(text), value);
    }
}

TEST(EnumerationJson, EveryCaseIsItsRawValue) {
    expectNumbers<VideoCodec>({{VideoCodec::h264, "1"}, {VideoCodec::hevc, "2"}});
    expectNumbers<ChromaFormat>({{ChromaFormat::yuv420, "0"}, {ChromaFormat::yuv444, "1"}});
    expectNumbers<StreamLayer>({{StreamLayer::base, "0"}, {StreamLayer::detail, "1"}});
    expectNumbers<ChannelID>({{ChannelID::control, "0"},
                              {ChannelID::input, "1"},
                              {ChannelID::pointerMotion, "2"},
                              {ChannelID::video, "3"},
                              {ChannelID::cursor, "4"},
                              {ChannelID::clipboard, "5"},
                              {ChannelID::telemetry, "6"}});
}

TEST(EnumerationJson, NumbersOutsideTheTableAreRefused) {
    using Case = JsonDecodingError::Case;
    EXPECT_EQ(refusal<VideoCodec>("0"),
              JsonDecodingError(Case::dataCorrupted, "", "Cannot initialize VideoCodec from invalid UInt8 value 0"));
    EXPECT_EQ(refusal<VideoCodec>("3").message(), "Cannot initialize VideoCodec from invalid UInt8 value 3");
    EXPECT_EQ(refusal<ChromaFormat>("2").message(), "Cannot initialize ChromaFormat from invalid UInt8 value 2");
    EXPECT_EQ(refusal<StreamLayer>("2").message(), "Cannot initialize StreamLayer from invalid UInt8 value 2");
    EXPECT_EQ(refusal<ChannelID>("7").message(), "Cannot initialize ChannelID from invalid UInt8 value 7");

    // Not a byte, not a whole number, not a number at all.
    EXPECT_EQ(refusal<VideoCodec>("258").errorCase(), Case::dataCorrupted);
    EXPECT_EQ(refusal<ChannelID>("-1").errorCase(), Case::dataCorrupted);
    EXPECT_EQ(refusal<StreamLayer>("0.5").errorCase(), Case::dataCorrupted);
    EXPECT_EQ(refusal<ChromaFormat>("\"yuv420\"").errorCase(), Case::typeMismatch);
    EXPECT_EQ(refusal<VideoCodec>("null").errorCase(), Case::valueNotFound);
}

TEST(EnumerationJson, EmbeddedAsFields) {
    platform::JsonWriter writer;
    writer.beginObject().field("codec", VideoCodec::hevc).field("channel", ChannelID::telemetry).endObject();
    const std::string text = writer.take();
    EXPECT_EQ(text, R"({"codec":2,"channel":6})");

    const nlohmann::json document = platform::parseJson(R"({"codec":2,"layer":5})");
    const platform::JsonReader reader(document);
    EXPECT_EQ(reader.required("codec", decodeEnumerationJson<VideoCodec>), VideoCodec::hevc);
    try {
        reader.required("layer", decodeEnumerationJson<StreamLayer>);
        ADD_FAILURE() << "layer 5 accepted";
    } catch (const JsonDecodingError& error) {
        EXPECT_EQ(error.errorCase(), JsonDecodingError::Case::dataCorrupted);
        EXPECT_EQ(error.path(), "layer");
    }
}

} // namespace
} // namespace druvel::protocol
