// Seeded random and mutated inputs through the value decoders: every input either decodes or fails
// with the codec's own error; nothing else escapes and the sanitizers stay quiet. A decoded value
// re-encodes to a canonical form that decodes to the same bytes again.

#include "protocol/DisplayInfo.h"
#include "protocol/Geometry.h"
#include "protocol/HostAddress.h"
#include "protocol/WireError.h"
#include "protocol/WireReader.h"
#include "protocol/WireWriter.h"

#include <gtest/gtest.h>

#include <cstdint>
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
    const DisplayInfo info{DisplayID{7}, UUID{}, "Display \xE2\x80\x94 2", {1920, 1080}, {3840, 2160}, 2, 60, true, {0, -1080}};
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

} // namespace
} // namespace druvel::protocol
