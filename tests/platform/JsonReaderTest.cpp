#include "platform/JsonReader.h"
#include "tests/platform/Printers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <variant>

namespace druvel::platform {
namespace {

using Case = JsonDecodingError::Case;

struct Point {
    double x = 0, y = 0;
    bool operator==(const Point&) const = default;
    static Point decodeJson(const JsonReader& json) {
        return {json.required<double>("x"), json.required<double>("y")};
    }
};

struct Rect {
    Point origin, size;
    bool operator==(const Rect&) const = default;
    static Rect decodeJson(const JsonReader& json) {
        return {json.required<Point>("origin"), json.required<Point>("size")};
    }
};

struct Device {
    Bytes key;
    std::string name;
    Date pairedAt;
    std::optional<Date> lastSeen;
    Uuid id;
    bool operator==(const Device&) const = default;
    static Device decodeJson(const JsonReader& json) {
        return {json.member("publicKey").required<Bytes>("rawRepresentation"),
                json.required<std::string>("name"), json.required<Date>("pairedAt"),
                json.optional<Date>("lastSeen"), json.required<Uuid>("id")};
    }
};

// An enumeration with payloads: an object with exactly one key, the case's name.
struct Bonjour {
    std::string name;
    bool operator==(const Bonjour&) const = default;
};
struct HostPort {
    std::string host;
    std::uint16_t port = 0;
    bool operator==(const HostPort&) const = default;
};
using Endpoint = std::variant<Bonjour, HostPort>;

Endpoint decodeEndpoint(const JsonReader& json) {
    const bool bonjour = json.contains("bonjour");
    if (bonjour == json.contains("hostPort")) {
        json.fail(Case::typeMismatch, "Invalid number of keys found, expected one.");
    }
    if (bonjour) {
        return Bonjour{json.member("bonjour").required<std::string>("name")};
    }
    const JsonReader inner = json.member("hostPort");
    return HostPort{inner.required<std::string>("host"), inner.required<std::uint16_t>("port")};
}

enum class Kind : std::uint8_t { local = 0, overlay = 1, other = 255 };

Kind decodeKind(const JsonReader& json) {
    switch (const auto raw = json.decode<std::uint8_t>()) {
    case 0:
    case 1:
    case 255:
        return static_cast<Kind>(raw);
    default:
        json.fail(Case::dataCorrupted, "Unknown kind " + std::to_string(raw) + ".");
    }
}

// Runs f, which must throw a JsonDecodingError, and returns that error.
JsonDecodingError errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const JsonDecodingError& error) {
        return error;
    }
    ADD_FAILURE() << "no JsonDecodingError thrown";
    return JsonDecodingError(Case::dataCorrupted, "<none>", "<none>");
}

TEST(JsonReader, NestingBeyondTheLimitIsRefusedBeforeParsing) {
    const auto nested = [](std::size_t depth, char open, char close) {
        return std::string(depth, open) + std::string(depth, close);
    };
    // At the limit: arrays, and objects with brackets inside strings that do not count.
    EXPECT_NO_THROW(parseJson(nested(jsonNestingLimit, '[', ']')));
    std::string objects;
    for (std::size_t i = 0; i < jsonNestingLimit; ++i) {
        objects += R"({"[\"{":)";
    }
    objects += "1" + std::string(jsonNestingLimit, '}');
    EXPECT_NO_THROW(parseJson(objects));
    // A level more, and a depth whose copy or comparison would overflow the stack.
    for (const std::size_t depth : {jsonNestingLimit + 1, std::size_t{200'000}}) {
        const auto error = errorOf([&] { parseJson(nested(depth, '[', ']')); });
        EXPECT_EQ(error.errorCase(), Case::dataCorrupted) << depth;
        EXPECT_EQ(error.path(), "") << depth;
    }
    EXPECT_EQ(errorOf([&] { parseJson("[" + objects + "]"); }).errorCase(), Case::dataCorrupted);
}

TEST(JsonReader, ParsingIsStrict) {
    const char* rejected[] = {
        "",          " ",        "{",     "[1,]",        "{\"a\":1,}", "[1] x",
        "{} {}",     "nul",      "01",    "1.",          ".5",         "+1",
        "NaN",       "Infinity", "'a'",   "[1] // note", "/* c */ 1",  "\"\\ud800\"",
        "\"\\x41\"", "\"a\nb\"", "1e400", "-1e400",      "\"\xC3\"",   "\"\xED\xA0\x80\"",
    };
    for (const char* text : rejected) {
        const auto error = errorOf([&] { parseJson(text); });
        EXPECT_EQ(error.errorCase(), Case::dataCorrupted) << text;
        EXPECT_EQ(error.path(), "") << text;
    }
    EXPECT_EQ(parseJson(" \t\r\n[1]\n "), nlohmann::json::array({1}));
    EXPECT_EQ(parseJson("1"), nlohmann::json(1));
    EXPECT_EQ(parseJson(R"("a\/b\u00e9\ud83d\ude00")"), nlohmann::json("a/b\u00E9\U0001F600"));
    const Bytes bytes = {'[', 't', 'r', 'u', 'e', ']'};
    EXPECT_EQ(parseJson(ByteView(bytes)), nlohmann::json::array({true}));
}

TEST(JsonReader, ParseErrorsDoNotQuoteTheInput) {
    const auto error = errorOf([] { parseJson(R"({"secret":"c2VjcmV0"} trailing)"); });
    EXPECT_EQ(error.message().find("c2VjcmV0"), std::string::npos) << error.message();
    EXPECT_EQ(error.message().find("trailing"), std::string::npos) << error.message();
}

template <class T>
std::optional<T> integerOrNothing(const char* text, Case* failure) {
    try {
        return decodeJsonText<T>(std::string_view(text));
    } catch (const JsonDecodingError& error) {
        *failure = error.errorCase();
        return std::nullopt;
    }
}

TEST(JsonReader, IntegersAcceptOnlyWholeNumbersThatFit) {
    struct Row {
        const char* text;
        std::optional<std::int64_t> asInt64;
        std::optional<std::uint64_t> asUInt64;
        std::optional<std::int32_t> asInt32;
        std::optional<std::uint16_t> asUInt16;
        std::optional<std::uint8_t> asUInt8;
    };
    const auto none = std::nullopt;
    const Row rows[] = {
        {"0", 0, 0u, 0, 0, 0},
        {"-0", 0, 0u, 0, 0, 0},
        {"-0.0", 0, 0u, 0, 0, 0},
        {"255", 255, 255u, 255, 255, 255},
        {"256", 256, 256u, 256, 256, none},
        {"65535", 65535, 65535u, 65535, 65535, none},
        {"65536", 65536, 65536u, 65536, none, none},
        {"65535.0", 65535, 65535u, 65535, 65535, none},
        {"6.5535e4", 65535, 65535u, 65535, 65535, none},
        {"-1", -1, none, -1, none, none},
        {"1.5", none, none, none, none, none},
        {"-0.5", none, none, none, none, none},
        {"2147483647", 2147483647, 2147483647u, 2147483647, none, none},
        {"2147483648", 2147483648LL, 2147483648u, none, none, none},
        {"-2147483648", -2147483648LL, none, std::numeric_limits<std::int32_t>::min(), none, none},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max(), 9223372036854775807u,
         none, none, none},
        {"9223372036854775808", none, 9223372036854775808u, none, none, none},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min(), none, none, none, none},
        {"18446744073709551615", none, std::numeric_limits<std::uint64_t>::max(), none, none, none},
        {"18446744073709551616", none, none, none, none, none},
        {"1e300", none, none, none, none, none},
    };
    for (const Row& row : rows) {
        Case failure{};
        EXPECT_EQ(integerOrNothing<std::int64_t>(row.text, &failure), row.asInt64) << row.text;
        EXPECT_EQ(integerOrNothing<std::uint64_t>(row.text, &failure), row.asUInt64) << row.text;
        EXPECT_EQ(integerOrNothing<std::int32_t>(row.text, &failure), row.asInt32) << row.text;
        EXPECT_EQ(integerOrNothing<std::uint16_t>(row.text, &failure), row.asUInt16) << row.text;
        EXPECT_EQ(integerOrNothing<std::uint8_t>(row.text, &failure), row.asUInt8) << row.text;
    }
    // Out of range and fractions are corrupt data; other JSON types are a type mismatch.
    Case failure{};
    EXPECT_EQ(integerOrNothing<std::uint16_t>("65536", &failure), std::nullopt);
    EXPECT_EQ(failure, Case::dataCorrupted);
    EXPECT_EQ(integerOrNothing<std::uint16_t>("1.5", &failure), std::nullopt);
    EXPECT_EQ(failure, Case::dataCorrupted);
    EXPECT_EQ(integerOrNothing<std::uint16_t>("\"1\"", &failure), std::nullopt);
    EXPECT_EQ(failure, Case::typeMismatch);
    EXPECT_EQ(integerOrNothing<std::uint16_t>("true", &failure), std::nullopt);
    EXPECT_EQ(failure, Case::typeMismatch);
    EXPECT_EQ(integerOrNothing<std::uint16_t>("null", &failure), std::nullopt);
    EXPECT_EQ(failure, Case::valueNotFound);
}

TEST(JsonReader, ScalarsNeedTheirOwnJsonType) {
    EXPECT_EQ(decodeJsonText<double>("736257600"), 736257600.0);
    EXPECT_EQ(decodeJsonText<double>("-1.5e-3"), -0.0015);
    EXPECT_EQ(decodeJsonText<double>("18446744073709551615"), 18446744073709551615.0);
    EXPECT_EQ(decodeJsonText<bool>("false"), false);
    EXPECT_EQ(decodeJsonText<std::string>(R"("x\/y")"), "x/y");
    EXPECT_EQ(decodeJsonText<Date>("736257600.25"), Date{736257600.25});
    const std::pair<const char*, std::function<void()>> mismatches[] = {
        {"bool from 1", [] { decodeJsonText<bool>("1"); }},
        {"bool from string", [] { decodeJsonText<bool>("\"true\""); }},
        {"double from string", [] { decodeJsonText<double>("\"1.5\""); }},
        {"double from bool", [] { decodeJsonText<double>("true"); }},
        {"string from number", [] { decodeJsonText<std::string>("1"); }},
        {"string from array", [] { decodeJsonText<std::string>("[\"a\"]"); }},
        {"date from string", [] { decodeJsonText<Date>("\"2024-05-01T12:00:00Z\""); }},
        {"bytes from array", [] { decodeJsonText<Bytes>("[1,2]"); }},
        {"uuid from number", [] { decodeJsonText<Uuid>("1"); }},
        {"record from array", [] { decodeJsonText<Point>("[1,2]"); }},
        {"array from object", [] { decodeJsonText<std::vector<Point>>("{}"); }},
    };
    for (const auto& [name, decode] : mismatches) {
        EXPECT_EQ(errorOf(decode).errorCase(), Case::typeMismatch) << name;
    }
}

TEST(JsonReader, BytesAreStrictPaddedBase64WithOrWithoutEscapedSlash) {
    EXPECT_EQ(decodeJsonText<Bytes>(R"("+\/8=")"), (Bytes{0xFB, 0xFF}));
    EXPECT_EQ(decodeJsonText<Bytes>(R"("+/8=")"), (Bytes{0xFB, 0xFF}));
    EXPECT_EQ(decodeJsonText<Bytes>(R"("")"), Bytes{});
    // Any length is a value here; length rules belong to whoever uses the bytes.
    EXPECT_EQ(decodeJsonText<Bytes>(R"("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==")"),
              Bytes(31, 0));
    for (const char* text : {R"("+/8")", R"("+/8=\n")", R"("-_8=")", R"(" +/8=")", R"("+/9=")"}) {
        const auto error = errorOf([&] { decodeJsonText<Bytes>(std::string_view(text)); });
        EXPECT_EQ(error.errorCase(), Case::dataCorrupted) << text;
    }
}

TEST(JsonReader, UuidTextInEitherCase) {
    const auto upper = decodeJsonText<Uuid>(R"("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")");
    EXPECT_EQ(decodeJsonText<Uuid>(R"("e621e1f8-c36c-495a-93fc-0c247a3e6e5f")"), upper);
    EXPECT_EQ(upper.text(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    const auto error =
        errorOf([] { decodeJsonText<Uuid>(R"("{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}")"); });
    EXPECT_EQ(error.errorCase(), Case::dataCorrupted);
}

TEST(JsonReader, RecordsNeedEveryRequiredKeyAndIgnoreUnknownOnes) {
    EXPECT_EQ(decodeJsonText<Rect>(
                  R"({"size":{"y":4,"x":3},"extra":[null],"origin":{"x":-0.5,"y":2e1}})"),
              (Rect{{-0.5, 20}, {3, 4}}));
    struct Row {
        const char* text;
        JsonDecodingError expected;
    };
    const Row rows[] = {
        {R"({"origin":{"x":0,"y":0}})", {Case::keyNotFound, "size", "No value for key 'size'."}},
        {R"({"origin":{"x":0,"y":0},"size":null})",
         {Case::valueNotFound, "size", "Key 'size' holds null."}},
        {R"({"origin":{"x":0},"size":{"x":0,"y":0}})",
         {Case::keyNotFound, "origin.y", "No value for key 'y'."}},
        {R"({"origin":{"x":0,"y":"1"},"size":{"x":0,"y":0}})",
         {Case::typeMismatch, "origin.y", "Expected a number but found string."}},
        {R"({"origin":[0,0],"size":{"x":0,"y":0}})",
         {Case::typeMismatch, "origin", "Expected an object but found array."}},
        {R"(null)", {Case::valueNotFound, "", "Expected an object but found null."}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(errorOf([&] { decodeJsonText<Rect>(std::string_view(row.text)); }), row.expected)
            << row.text;
    }
}

TEST(JsonReader, OptionalKeysTreatMissingAndNullAlikeButCheckTypes) {
    const std::string base =
        R"("publicKey":{"rawRepresentation":"AQID"},"name":"n","pairedAt":736257600,"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F")";
    EXPECT_EQ(decodeJsonText<Device>("{" + base + "}").lastSeen, std::nullopt);
    EXPECT_EQ(decodeJsonText<Device>("{" + base + R"(,"lastSeen":null})").lastSeen, std::nullopt);
    EXPECT_EQ(decodeJsonText<Device>("{" + base + R"(,"lastSeen":736257600.5})").lastSeen,
              Date{736257600.5});
    EXPECT_EQ(
        errorOf([&] { decodeJsonText<Device>("{" + base + R"(,"lastSeen":"yesterday"})"); }),
        JsonDecodingError(Case::typeMismatch, "lastSeen", "Expected a number but found string."));
}

TEST(JsonReader, ArraysDecodeElementByElementAndNameTheFailingIndex) {
    const auto devices = decodeJsonText<std::vector<Device>>(
        R"([{"publicKey":{"rawRepresentation":"+\/8="},"name":"a","pairedAt":1,"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"}])");
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].key, (Bytes{0xFB, 0xFF}));
    EXPECT_EQ(decodeJsonText<std::vector<std::uint16_t>>("[1,2,65535]"),
              (std::vector<std::uint16_t>{1, 2, 65535}));
    EXPECT_TRUE(decodeJsonText<std::vector<Point>>("[]").empty());

    const auto error = errorOf([] {
        decodeJsonText<std::vector<Device>>(
            R"([{"publicKey":{"rawRepresentation":"AQID"},"name":"a","pairedAt":1,"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"},)"
            R"({"publicKey":{"rawRepresentation":"AQI*"},"name":"b","pairedAt":2,"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"}])");
    });
    EXPECT_EQ(error.errorCase(), Case::dataCorrupted);
    EXPECT_EQ(error.path(), "[1].publicKey.rawRepresentation");
    EXPECT_EQ(errorOf([] { decodeJsonText<std::vector<std::uint8_t>>("[1,null]"); }).errorCase(),
              Case::typeMismatch); // a vector of uint8_t is Bytes: base64 text, not an array
    EXPECT_EQ(errorOf([] { decodeJsonText<std::vector<std::uint16_t>>("[1,null]"); }),
              JsonDecodingError(Case::valueNotFound, "[1]", "Expected uint16 but found null."));
}

TEST(JsonReader, DecodeFunctionsServeEnumerationsAndVariants) {
    const auto decodeHolder = [](const JsonReader& json) {
        return std::make_pair(json.required("endpoint", decodeEndpoint),
                              json.optional("kind", decodeKind));
    };
    const nlohmann::json hostPort =
        parseJson(R"({"endpoint":{"hostPort":{"host":"h","port":65535},"x":1},"kind":255})");
    EXPECT_EQ(decodeHolder(hostPort),
              std::make_pair(Endpoint{HostPort{"h", 65535}}, std::optional<Kind>{Kind::other}));
    const nlohmann::json bonjour = parseJson(R"({"endpoint":{"bonjour":{"name":"n"}}})");
    EXPECT_EQ(decodeHolder(bonjour), std::make_pair(Endpoint{Bonjour{"n"}}, std::optional<Kind>{}));

    const std::pair<const char*, JsonDecodingError> failures[] = {
        {R"({"endpoint":{"hostPort":{"host":"h","port":1},"bonjour":{"name":"n"}}})",
         {Case::typeMismatch, "endpoint", "Invalid number of keys found, expected one."}},
        {R"({"endpoint":{}})",
         {Case::typeMismatch, "endpoint", "Invalid number of keys found, expected one."}},
        {R"({"endpoint":{"hostPort":{"host":"h","port":65536}}})",
         {Case::dataCorrupted, "endpoint.hostPort.port", "Number 65536 does not fit in uint16."}},
        {R"({"endpoint":{"bonjour":{"name":"n"}},"kind":7})",
         {Case::dataCorrupted, "kind", "Unknown kind 7."}},
    };
    for (const auto& [text, expected] : failures) {
        const nlohmann::json document = parseJson(text);
        EXPECT_EQ(errorOf([&] { decodeHolder(document); }), expected) << text;
    }
}

TEST(JsonReader, ErrorDescriptionShowsCaseAndValues) {
    const JsonDecodingError error(Case::keyNotFound, "peers[0].name", "No value for key 'name'.");
    EXPECT_EQ(error.description(),
              R"(keyNotFound(path: "peers[0].name", message: "No value for key 'name'."))");
    EXPECT_STREQ(error.what(), error.description().c_str());
    EXPECT_EQ(JsonDecodingError(Case::dataCorrupted, "a\"b", "x\\y").description(),
              R"(dataCorrupted(path: "a\"b", message: "x\\y"))");
}

} // namespace
} // namespace druvel::platform
