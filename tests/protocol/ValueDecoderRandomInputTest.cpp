// Seeded random and mutated inputs through the value decoders: every input either decodes or fails
// with the codec's own error; nothing else escapes and the sanitizers stay quiet. A decoded value
// re-encodes to a canonical form that decodes to the same bytes again.

#include "platform/JsonDecodingError.h"
#include "platform/JsonReader.h"
#include "platform/JsonWriter.h"
#include "protocol/DisplayInfo.h"
#include "protocol/Geometry.h"
#include "protocol/HostAddress.h"
#include "protocol/HostEndpoint.h"
#include "protocol/IdentifierJson.h"
#include "protocol/StaticPublicKey.h"
#include "protocol/WireError.h"
#include "protocol/WireReader.h"
#include "protocol/WireWriter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace druvel::protocol {
namespace {

class RandomInput {
public:
    explicit RandomInput(std::uint64_t seed) : engine_(seed) {}

    std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(engine_); }
    std::uint8_t byte() { return static_cast<std::uint8_t>(below(256)); }

    Bytes randomBytes(std::size_t maxLength) {
        Bytes bytes(below(maxLength + 1));
        for (auto& b : bytes) {
            b = byte();
        }
        return bytes;
    }

    // A valid encoding with a few bytes changed, cut short or extended.
    Bytes mutated(Bytes bytes) {
        const std::size_t edits = 1 + below(4);
        for (std::size_t i = 0; i < edits && !bytes.empty(); ++i) {
            switch (below(4)) {
            case 0: bytes[below(bytes.size())] = byte(); break;
            case 1: bytes[below(bytes.size())] ^= static_cast<std::uint8_t>(1u << below(8)); break;
            case 2: bytes.resize(below(bytes.size() + 1)); break;
            default: bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(below(bytes.size() + 1)), byte()); break;
            }
        }
        return bytes;
    }

    // A valid JSON text with a few characters replaced, removed, inserted or repeated. Replacements
    // favour JSON's own punctuation and keywords so that many results still parse.
    std::string mutatedText(std::string text) {
        static constexpr std::string_view alphabet = "{}[]\":,.-+0123456789eE tfnrul\\/u";
        const std::size_t edits = 1 + below(3);
        for (std::size_t i = 0; i < edits; ++i) {
            const std::size_t at = below(text.size() + 1);
            const char c = below(8) == 0 ? static_cast<char>(byte()) : alphabet[below(alphabet.size())];
            switch (below(4)) {
            case 0:
                if (at < text.size()) text[at] = c;
                break;
            case 1:
                if (at < text.size()) text.erase(at, 1 + below(4));
                break;
            case 2: text.insert(at, 1, c); break;
            default: {
                const std::size_t from = below(text.size() + 1);
                text.insert(at, text.substr(from, below(12)));
                break;
            }
            }
        }
        return text;
    }

private:
    std::mt19937_64 engine_;
};

template <class T>
Bytes encoded(const T& value) {
    WireWriter writer(64, 262144, "message");
    value.encode(writer);
    return writer.finish();
}

// Decodes; on success checks that the canonical re-encoding is stable. Only WireError may escape the
// decoder; anything else propagates and fails the test.
template <class T>
bool decodesCleanly(const Bytes& input) {
    T value;
    try {
        WireReader reader(input);
        value = T::decode(reader);
    } catch (const WireError&) {
        return false;
    }
    const Bytes first = encoded(value);
    WireReader again(first);
    EXPECT_EQ(encoded(T::decode(again)), first);
    return true;
}

template <class T>
void runBinary(std::uint64_t seed, const std::vector<Bytes>& seeds, std::size_t iterations) {
    RandomInput random(seed);
    std::size_t decoded = 0;
    for (std::size_t i = 0; i < iterations; ++i) {
        const Bytes input =
            (i % 2 == 0) ? random.mutated(seeds[random.below(seeds.size())]) : random.randomBytes(128);
        if (decodesCleanly<T>(input)) {
            ++decoded;
        }
    }
    // The mutations keep many inputs valid, so both outcomes are exercised.
    EXPECT_GT(decoded, 0u);
    EXPECT_LT(decoded, iterations);
}

constexpr std::size_t iterations = 20000;

TEST(ValueDecodersRandomInput, BinaryDisplayInfo) {
    const DisplayInfo info{DisplayID{7}, UUID{}, "Display \xE2\x80\x94 2", {1920, 1080},
                           {3840, 2160}, 2, 60, true, {0, -1080}};
    runBinary<DisplayInfo>(0x5EED0001, {encoded(info)}, iterations);
}

TEST(ValueDecodersRandomInput, BinaryHostAddress) {
    runBinary<HostAddress>(0x5EED0002,
                           {encoded(HostAddress{"192.168.1.20", 57890, HostAddressKind::lan}),
                            encoded(HostAddress{"m\xC3\xA4""c.tail.ts.net", 1, HostAddressKind::magicDNS})},
                           iterations);
}

TEST(ValueDecodersRandomInput, BinaryGeometry) {
    const Bytes rect = encoded(DisplayRect{{1.5, -2.25}, {3840, 2160}});
    runBinary<DisplayRect>(0x5EED0003, {rect}, iterations);
    runBinary<PixelSize>(0x5EED0004, {encoded(PixelSize{-1, 7})}, iterations);
}

// Decodes a JSON text; on success checks that writing the value and reading it back is stable. Only
// JsonDecodingError may escape the decoder.
template <class T, class Decode>
bool decodesJsonCleanly(const std::string& text, Decode decode) {
    std::optional<T> value;
    try {
        const nlohmann::json document = platform::parseJson(text);
        value = decode(platform::JsonReader(document));
    } catch (const platform::JsonDecodingError&) {
        return false;
    }
    // Numbers that parse are finite, so every decoded value can be written.
    const std::string first = platform::encodeJsonText(*value);
    const nlohmann::json again = platform::parseJson(first);
    EXPECT_EQ(platform::encodeJsonText(decode(platform::JsonReader(again))), first);
    return true;
}

template <class T, class Decode>
void runJson(std::uint64_t seed, const std::vector<std::string>& seeds, Decode decode) {
    RandomInput random(seed);
    std::size_t decoded = 0;
    for (std::size_t i = 0; i < iterations; ++i) {
        const std::string& base = seeds[random.below(seeds.size())];
        if (decodesJsonCleanly<T>(random.mutatedText(base), decode)) {
            ++decoded;
        }
    }
    EXPECT_GT(decoded, 0u);
    EXPECT_LT(decoded, iterations);
}

template <class T>
void runJson(std::uint64_t seed, const std::vector<std::string>& seeds) {
    runJson<T>(seed, seeds, [](const platform::JsonReader& json) { return T::decodeJson(json); });
}

TEST(ValueDecodersRandomInput, JsonDisplayInfo) {
    const DisplayInfo info{DisplayID{7}, UUID{{0x37, 0xD8}}, "Display \xE2\x80\x94 2", {1920, 1080},
                           {3840, 2160}, 2, 59.94, true, {0, -1080}};
    runJson<DisplayInfo>(0x5EED0101, {platform::encodeJsonText(info)});
    runJson<DisplayRect>(0x5EED0102, {platform::encodeJsonText(DisplayRect{{1.5, -2.25}, {3840, 2160}})});
    runJson<PixelSize>(0x5EED0103, {platform::encodeJsonText(PixelSize{-1, 2147483647})});
}

TEST(ValueDecodersRandomInput, JsonAddressesAndEndpoints) {
    runJson<HostAddress>(0x5EED0201, {platform::encodeJsonText(HostAddress{"192.168.1.20", 57890, HostAddressKind::lan}),
                                      platform::encodeJsonText(HostAddress{"fd00::1", 1, HostAddressKind::other})});
    runJson<HostEndpoint>(0x5EED0202,
                          {platform::encodeJsonText(HostEndpoint::bonjour("Studio", "_druvel._udp", "local.")),
                           platform::encodeJsonText(HostEndpoint::hostPort("mac.local", 57890)),
                           R"({"bonjour":{"name":"a","type":"b","domain":"c"},"hostPort":{"host":"h","port":1}})"});
}

TEST(ValueDecodersRandomInput, JsonKeysAndIdentifiers) {
    Bytes key(32);
    for (std::size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<std::uint8_t>(i * 61 + 0xFB);
    }
    runJson<StaticPublicKey>(0x5EED0301, {platform::encodeJsonText(StaticPublicKey{key})});
    runJson<DeviceFingerprint>(0x5EED0302, {platform::encodeJsonText(DeviceFingerprint{key})});
    runJson<StreamID>(0x5EED0303, {"17", "255"}, decodeIdentifierJson<StreamID>);
    runJson<HostTimestamp>(0x5EED0304, {"18446744073709551615", "123456"}, decodeIdentifierJson<HostTimestamp>);
}

} // namespace
} // namespace druvel::protocol
