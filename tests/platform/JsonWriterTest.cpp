#include "platform/JsonWriter.h"
#include "platform/JsonReader.h"
#include "tests/platform/Printers.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>

namespace druvel::platform {
namespace {

// A record shaped like the stored ones: nested single-key objects holding base64, a name, a date
// and an optional date that is left out when absent.
struct Key {
    Bytes rawRepresentation;
    void encodeJson(JsonWriter& json) const {
        json.beginObject().field("rawRepresentation", rawRepresentation).endObject();
    }
};

struct Device {
    Key publicKey;
    std::string name;
    Date pairedAt;
    std::optional<Date> lastSeen;
    Uuid id;
    void encodeJson(JsonWriter& json) const {
        json.beginObject()
            .field("publicKey", publicKey)
            .field("name", name)
            .field("pairedAt", pairedAt)
            .fieldIfPresent("lastSeen", lastSeen)
            .field("id", id)
            .endObject();
    }
};

enum class Kind : std::uint8_t { local = 0, other = 255 };
void encodeJson(JsonWriter& json, Kind kind) { json.value(static_cast<std::uint8_t>(kind)); }

std::string numberText(double number) { return encodeJsonText(number); }

TEST(JsonWriter, WritesCompactTextInCallOrder) {
    JsonWriter json;
    json.beginObject().field("a", "x/y").field("n", 2).field("d", 736257600.25).endObject();
    EXPECT_EQ(json.take(), R"({"a":"x\/y","n":2,"d":736257600.25})");

    json.beginObject()
        .field("z", true)
        .field("a", false)
        .key("m")
        .null()
        .key("list")
        .beginArray()
        .value(1)
        .beginObject()
        .endObject()
        .beginArray()
        .endArray()
        .value("")
        .endArray()
        .endObject();
    EXPECT_EQ(json.take(), R"({"z":true,"a":false,"m":null,"list":[1,{},[],""]})");
}

TEST(JsonWriter, WritesStoredRecordsExactly) {
    const Uuid id = *Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    // 0xFB 0xFF encodes as "+/8=", so the base64 text carries a '/' to escape.
    const std::vector<Device> devices = {
        {Key{{0xFB, 0xFF}}, "Am\u00E9lie \"A\"", Date{736257600.0}, std::nullopt, id},
        {Key{Bytes(32, 0)}, "B", Date{736257600.25}, Date{-0.5}, id},
    };
    EXPECT_EQ(
        encodeJsonText(devices),
        R"([{"publicKey":{"rawRepresentation":"+\/8="},"name":"Am)"
        "\u00E9"
        R"(lie \"A\"","pairedAt":736257600,"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"},)"
        R"({"publicKey":{"rawRepresentation":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="},)"
        R"("name":"B","pairedAt":736257600.25,"lastSeen":-0.5,)"
        R"("id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"}])");
    EXPECT_EQ(encodeJsonText(std::vector<Kind>{Kind::local, Kind::other}), "[0,255]");
    EXPECT_EQ(encodeJsonText(std::optional<Kind>{}), "null");
}

TEST(JsonWriter, EscapesQuotesBackslashSlashAndControlCharacters) {
    const std::pair<std::string, std::string> cases[] = {
        {"\"", R"("\"")"},
        {"\\", R"("\\")"},
        {"/", R"("\/")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string(1, '\0'), R"("\u0000")"},
        {"\x01\x0B\x0E\x1B\x1F", R"("\u0001\u000b\u000e\u001b\u001f")"},
        {"\x7F", "\"\x7F\""},                                     // DEL stays raw
        {"\u00E9\u2028\U0001F600", "\"\u00E9\u2028\U0001F600\""}, // non-ASCII stays raw
        {"a'<>&b", R"("a'<>&b")"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(encodeJsonText(text), expected);
    }
    JsonWriter json;
    json.beginObject().field("k/\n", 1).endObject();
    EXPECT_EQ(json.take(), R"({"k\/\n":1})");
}

TEST(JsonWriter, WritesNumbersInTheShortestForm) {
    const std::pair<double, const char*> doubles[] = {
        {2.0, "2"},
        {0.0, "0"},
        {-0.0, "-0"},
        {736257600.0, "736257600"},
        {736257600.25, "736257600.25"},
        {-1.5, "-1.5"},
        {0.1, "0.1"},
        {1.0 / 3.0, "0.3333333333333333"},
        {2560.0 / 1.5, "1706.6666666666667"},
        {1e15, "1000000000000000"},
        {9007199254740991.0, "9007199254740991"},
        {9007199254740992.0, "9.007199254740992e+15"},
        {-9007199254740992.0, "-9.007199254740992e+15"},
        {1e16, "1e+16"},
        {1e300, "1e+300"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {0.0001, "0.0001"},
        {-0.0001, "-0.0001"},
        {std::nextafter(0.0001, 0.0), "9.999999999999999e-05"},
        {0.00001, "1e-05"},
        {1.5e-7, "1.5e-07"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
    };
    for (const auto& [number, expected] : doubles) {
        EXPECT_EQ(numberText(number), expected) << std::hexfloat << number;
    }
    EXPECT_EQ(encodeJsonText(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(encodeJsonText(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
    EXPECT_EQ(encodeJsonText(std::int8_t{-128}), "-128");
    EXPECT_EQ(encodeJsonText(std::uint8_t{255}), "255");
    EXPECT_EQ(encodeJsonText(std::uint16_t{65535}), "65535");
}

TEST(JsonWriter, EveryFiniteDoubleReadsBackBitForBit) {
    std::mt19937_64 random(20240501);
    for (int i = 0; i < 20000; ++i) {
        const double number = std::bit_cast<double>(random());
        if (!std::isfinite(number)) {
            continue;
        }
        const std::string text = numberText(number);
        const double back = decodeJsonText<double>(text);
        ASSERT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(number)) << text;
    }
}

TEST(JsonWriter, RefusesNonFiniteNumbersAndInvalidUtf8WithThePath) {
    struct Case {
        const char* name;
        void (*write)(JsonWriter&);
        JsonEncodingError expected;
    };
    using C = JsonEncodingError::Case;
    const Case cases[] = {
        {"nan in object",
         [](JsonWriter& w) { w.beginObject().field("backingScale", std::nan("")); },
         {C::invalidValue, "backingScale", "NaN cannot be written in JSON."}},
        {"infinity in nested array",
         [](JsonWriter& w) {
             w.beginObject().key("size").beginArray().value(1.0).value(-HUGE_VAL);
         },
         {C::invalidValue, "size[1]", "Infinity cannot be written in JSON."}},
        {"nested object member",
         [](JsonWriter& w) {
             w.beginArray().value(0).beginObject().key("o").beginObject().field("y", HUGE_VAL);
         },
         {C::invalidValue, "[1].o.y", "Infinity cannot be written in JSON."}},
        {"truncated sequence in a string",
         [](JsonWriter& w) { w.beginObject().field("name", "ab\xE4\xB8"); },
         {C::invalidValue, "name", "The string is not valid UTF-8."}},
        {"surrogate in a key",
         [](JsonWriter& w) { w.beginObject().field("outer", 1).key("\xED\xA0\x80"); },
         {C::invalidValue, "", "The key is not valid UTF-8."}},
        {"top-level value",
         [](JsonWriter& w) { w.value(std::nan("")); },
         {C::invalidValue, "", "NaN cannot be written in JSON."}},
    };
    for (const auto& c : cases) {
        JsonWriter writer;
        try {
            c.write(writer);
            ADD_FAILURE() << c.name << ": nothing thrown";
        } catch (const JsonEncodingError& error) {
            EXPECT_EQ(error, c.expected) << c.name << ": " << error.description();
        }
        // A refused value leaves the writer unusable rather than half-written.
        EXPECT_THROW(writer.take(), std::logic_error) << c.name;
        EXPECT_THROW(writer.value(1), std::logic_error) << c.name;
    }
    EXPECT_EQ(
        JsonEncodingError(C::invalidValue, "a.b", "NaN cannot be written in JSON.").description(),
        R"(invalidValue(path: "a.b", message: "NaN cannot be written in JSON."))");
}

TEST(JsonWriter, RefusesMalformedStructure) {
    using Step = void (*)(JsonWriter&);
    const std::pair<const char*, Step> misuses[] = {
        {"value without key", [](JsonWriter& w) { w.beginObject().value(1); }},
        {"key in array", [](JsonWriter& w) { w.beginArray().key("a"); }},
        {"key at top level", [](JsonWriter& w) { w.key("a"); }},
        {"two keys", [](JsonWriter& w) { w.beginObject().key("a").key("b"); }},
        {"end object after key", [](JsonWriter& w) { w.beginObject().key("a").endObject(); }},
        {"end array in object", [](JsonWriter& w) { w.beginObject().endArray(); }},
        {"end object in array", [](JsonWriter& w) { w.beginArray().endObject(); }},
        {"end with nothing open", [](JsonWriter& w) { w.endArray(); }},
        {"second top-level value", [](JsonWriter& w) { w.value(1).value(2); }},
        {"take while open", [](JsonWriter& w) { w.beginArray().value(1).take(); }},
        {"take of nothing", [](JsonWriter& w) { w.take(); }},
    };
    for (const auto& [name, step] : misuses) {
        JsonWriter writer;
        EXPECT_THROW(step(writer), std::logic_error) << name;
    }
    // take() hands the document over and leaves a fresh writer.
    JsonWriter writer;
    EXPECT_EQ(writer.value(1).take(), "1");
    EXPECT_FALSE(writer.complete());
    EXPECT_EQ(writer.value("s").take(), R"("s")");
}

} // namespace
} // namespace druvel::platform
