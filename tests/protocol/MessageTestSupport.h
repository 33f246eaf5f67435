#pragma once

// Helpers for the message payload tests: hex golden strings, encoding with the type code in front as
// the message codec does, strict decoding, and seeded random values of every payload record.

#include "platform/Bytes.h"
#include "protocol/ControlMessages.h"
#include "protocol/DisplayMessages.h"
#include "protocol/InputMessages.h"
#include "protocol/WireError.h"
#include "protocol/WireReader.h"
#include "protocol/WireWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace druvel::protocol::msgtest {

inline constexpr std::int64_t messageLimit = 262144;

// "01 00 0a ff" -> bytes; spaces, line breaks and '|' (field separators) are ignored.
inline Bytes fromHex(std::string_view text) {
    Bytes out;
    int high = -1;
    for (const char c : text) {
        int nibble = -1;
        if (c >= '0' && c <= '9') {
            nibble = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            nibble = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            nibble = c - 'A' + 10;
        } else if (c == ' ' || c == '\n' || c == '|') {
            continue;
        } else {
            throw std::invalid_argument("bad hex text");
        }
        if (high < 0) {
            high = nibble;
        } else {
            out.push_back(static_cast<std::uint8_t>(high << 4 | nibble));
            high = -1;
        }
    }
    if (high >= 0) {
        throw std::invalid_argument("odd hex text");
    }
    return out;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// A display and its binary form, shared by the messages that list displays.
inline const std::string mainDisplayHex =
    "01 00 00 00 | A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF | 04 4D 61 69 6E"  // id 1, uuid, "Main"
    "| 00 00 00 00 00 A0 97 40 | 00 00 00 00 00 B0 8E 40"                             // 1512 x 982 points
    "| D0 0B 00 00 | AC 07 00 00"                                                      // 3024 x 1964 pixels
    "| 00 00 00 00 00 00 00 40 | 00 00 00 00 00 00 5E 40 | 01"                         // scale 2, 120 Hz, main
    "| 00 00 00 00 00 00 00 00 | 00 00 00 00 00 00 00 00";                            // origin (0, 0)

inline DisplayInfo mainDisplay() {
    return DisplayInfo{DisplayID{1},
                       UUID{{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE,
                             0xAF}},
                       "Main",
                       DisplaySize{1512, 982},
                       PixelSize{3024, 1964},
                       2.0,
                       120.0,
                       true,
                       DisplayPoint{0, 0}};
}

// The record's payload alone, written under the message limit.
template <class T>
Bytes payloadOf(const T& record) {
    WireWriter writer(64, messageLimit, "message");
    record.encode(writer);
    return writer.finish();
}

// Type code, then payload: the record as the message codec puts it on the wire.
template <class T>
Bytes framed(const T& record) {
    WireWriter writer(64, messageLimit, "message");
    writer.writeU16(T::typeCode);
    record.encode(writer);
    return writer.finish();
}

// Decodes a payload, requiring every byte to be consumed.
template <class T>
T decodePayload(ByteView payload) {
    WireReader reader(payload);
    T record = T::decode(reader);
    EXPECT_TRUE(reader.isAtEnd()) << reader.remaining() << " bytes left unread";
    return record;
}

// Decodes the bytes after the two-byte type code, which must be the record's.
template <class T>
T decodeFramed(ByteView bytes) {
    EXPECT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes[0] | bytes[1] << 8, T::typeCode);
    return decodePayload<T>(bytes.subspan(2));
}

// The golden check both ways: the record encodes to exactly `golden` (code included), and `golden`
// decodes to a record equal to it, hashing alike.
template <class T>
void expectGolden(const T& record, const Bytes& golden) {
    EXPECT_EQ(framed(record), golden);
    const T decoded = decodeFramed<T>(golden);
    EXPECT_TRUE(decoded == record);
    EXPECT_EQ(std::hash<T>{}(decoded), std::hash<T>{}(record));
}

// The error a payload decoder throws for `payload`, or nullopt with a test failure when it throws
// anything else or succeeds.
template <class T>
std::optional<WireError> decodeError(ByteView payload) {
    try {
        WireReader reader(payload);
        (void)T::decode(reader);
    } catch (const WireError& error) {
        return error;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "expected WireError, got " << other.what();
        return std::nullopt;
    }
    ADD_FAILURE() << "decoding succeeded, a WireError was expected";
    return std::nullopt;
}

template <class T>
std::optional<WireError> encodeError(const T& record, std::int64_t limit = messageLimit) {
    try {
        WireWriter writer(64, limit, "message");
        writer.writeU16(T::typeCode);
        record.encode(writer);
    } catch (const WireError& error) {
        return error;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "expected WireError, got " << other.what();
        return std::nullopt;
    }
    ADD_FAILURE() << "encoding succeeded, a WireError was expected";
    return std::nullopt;
}

// One row of an error table: a decoder of some record, its input and the error it must throw.
struct DecodeErrorCase {
    std::string name;
    std::function<std::optional<WireError>(ByteView)> decode;
    Bytes payload;
    WireError expected;
};

template <class T>
std::function<std::optional<WireError>(ByteView)> decoderOf() {
    return [](ByteView payload) { return decodeError<T>(payload); };
}

inline void runDecodeErrorCases(const std::vector<DecodeErrorCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto error = c.decode(c.payload);
        if (error) {
            EXPECT_EQ(error->description(), c.expected.description());
            EXPECT_TRUE(*error == c.expected);
        }
    }
}

// Every strict prefix of a valid payload must fail with `truncated`, never read past its end and
// never throw anything else. `validPrefixLengths` lists prefixes that are complete records.
template <class T>
void expectEveryPrefixTruncated(const Bytes& payload, std::vector<std::size_t> validPrefixLengths = {}) {
    for (std::size_t length = 0; length < payload.size(); ++length) {
        if (std::find(validPrefixLengths.begin(), validPrefixLengths.end(), length) != validPrefixLengths.end()) {
            continue;
        }
        SCOPED_TRACE("prefix of " + std::to_string(length) + " bytes");
        // A copy of exactly `length` bytes, so that the sanitizer sees any read past it.
        const Bytes prefix(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(length));
        const auto error = decodeError<T>(prefix);
        if (error) {
            EXPECT_EQ(error->kind(), WireError::Kind::truncated) << error->description();
        }
    }
}

// Feeds arbitrary and mutated bytes to a payload decoder: it may succeed or throw WireError, nothing
// else. A successful decode must re-encode without error.
template <class T>
void expectOnlyWireErrors(const std::vector<Bytes>& seeds, std::uint64_t seed, int rounds = 3000) {
    std::mt19937_64 rng(seed);
    for (int round = 0; round < rounds; ++round) {
        Bytes input;
        if (round % 2 == 0 || seeds.empty()) {
            input.resize(rng() % 96);
            for (auto& b : input) {
                b = static_cast<std::uint8_t>(rng());
            }
        } else {
            input = seeds[rng() % seeds.size()];
            const int flips = 1 + static_cast<int>(rng() % 4);
            for (int i = 0; i < flips && !input.empty(); ++i) {
                input[rng() % input.size()] = static_cast<std::uint8_t>(rng());
            }
            if (rng() % 3 == 0) {
                input.resize(rng() % (input.size() + 1));
            }
        }
        try {
            WireReader reader(input);
            const T record = T::decode(reader);
            (void)payloadOf(record);
        } catch (const WireError&) {
        } catch (const std::exception& other) {
            ADD_FAILURE() << "round " << round << ": unexpected " << other.what();
            return;
        }
    }
}

// Seeded random values. Floats are any bit pattern but NaN (NaN compares unequal to itself, so a
// round trip could not be checked by equality); texts mix 1- to 4-byte UTF-8 characters.
class RandomValues {
public:
    explicit RandomValues(std::uint64_t seed) : rng_(seed) {}

    std::uint64_t u64() { return rng_(); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(rng_()); }
    std::uint16_t u16() { return static_cast<std::uint16_t>(rng_()); }
    std::uint8_t u8() { return static_cast<std::uint8_t>(rng_()); }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    bool boolean() { return rng_() & 1; }
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }

    double f64() {
        for (;;) {
            const double value = std::bit_cast<double>(rng_());
            if (!std::isnan(value)) {
                return value;
            }
        }
    }

    std::string text(std::size_t maxCharacters = 12) {
        std::string out;
        const std::size_t n = below(maxCharacters + 1);
        for (std::size_t i = 0; i < n; ++i) {
            appendCodePoint(out, codePoint());
        }
        return out;
    }

    UUID uuid() {
        UUID value;
        for (auto& b : value.bytes) {
            b = u8();
        }
        return value;
    }

    DisplayPoint point() { return DisplayPoint{f64(), f64()}; }
    DisplaySize size() { return DisplaySize{f64(), f64()}; }
    DisplayRect rect() { return DisplayRect{point(), size()}; }
    PixelSize pixelSize() { return PixelSize{i32(), i32()}; }

    DisplayInfo displayInfo() {
        return DisplayInfo{DisplayID{u32()}, uuid(),  text(), size(),    pixelSize(),
                           f64(),            f64(),   boolean(), point()};
    }

    HostAddress hostAddress() {
        static constexpr HostAddressKind kinds[] = {HostAddressKind::lan, HostAddressKind::tailscale,
                                                    HostAddressKind::magicDNS, HostAddressKind::other};
        return HostAddress{text(), u16(), kinds[below(4)]};
    }

    template <class T>
    std::vector<T> list(std::size_t maxCount, T (RandomValues::*make)()) {
        std::vector<T> out(below(maxCount + 1));
        for (auto& element : out) {
            element = (this->*make)();
        }
        return out;
    }

    template <class E>
    E enumeration() {
        for (;;) {
            if (const auto value = WireEnum<E>::fromRaw(u8())) {
                return *value;
            }
        }
    }

    // Control messages.
    Hello hello() {
        Hello m;
        m.protocolVersion = ProtocolVersion{u16(), u16()};
        m.clientName = text();
        m.deviceModel = text();
        m.systemVersion = text();
        m.appVersion = text();
        m.capabilities.codecs = list(5, &RandomValues::enumeration<VideoCodec>);
        m.capabilities.chromaFormats = list(5, &RandomValues::enumeration<ChromaFormat>);
        m.capabilities.maxDecodePixels = u32();
        m.capabilities.maxFrameRate = u16();
        m.capabilities.features = FeatureFlags(u32());
        m.screen = ClientScreenInfo{pixelSize(), f64(), u16()};
        if (boolean()) {
            m.preferredDisplay = uuid();
        }
        return m;
    }

    // At most 16 addresses: more do not survive a round trip.
    HelloAck helloAck() {
        HelloAck m;
        m.protocolVersion = ProtocolVersion{u16(), u16()};
        m.hostName = text();
        m.hostModel = text();
        m.systemVersion = text();
        m.appVersion = text();
        m.features = FeatureFlags(u32());
        m.permissions = HostPermissionState(u8());
        m.displays = list(3, &RandomValues::displayInfo);
        m.activeDisplay = DisplayID{u32()};
        m.hostAddresses = list(HelloAck::maxHostAddresses, &RandomValues::hostAddress);
        return m;
    }

    Goodbye goodbye() {
        Goodbye m;
        m.reason = enumeration<GoodbyeReason>();
        if (boolean()) {
            m.detail = text(40);
        }
        return m;
    }

    PermissionStatus permissionStatus() { return PermissionStatus{HostPermissionState(u8())}; }
    Ping ping() { return Ping{u32(), ClientTimestamp{u64()}}; }
    Pong pong() { return Pong{u32(), ClientTimestamp{u64()}, HostTimestamp{u64()}, HostTimestamp{u64()}}; }

    // Display and stream-control messages.
    DisplayList displayList() { return DisplayList{list(4, &RandomValues::displayInfo), DisplayID{u32()}}; }
    SelectDisplay selectDisplay() { return SelectDisplay{DisplayID{u32()}}; }

    StreamConfiguration streamConfiguration() {
        return StreamConfiguration{StreamID{u8()},
                                   ConfigurationID{u16()},
                                   enumeration<StreamLayer>(),
                                   boolean(),
                                   DisplayID{u32()},
                                   enumeration<VideoCodec>(),
                                   enumeration<ChromaFormat>(),
                                   pixelSize(),
                                   rect(),
                                   u16(),
                                   u32()};
    }

    ViewportUpdate viewportUpdate() {
        return ViewportUpdate{u32(), DisplayID{u32()}, rect(), pixelSize(), size(), boolean()};
    }

    KeyframeRequest keyframeRequest() {
        KeyframeRequest m{StreamID{u8()}, enumeration<KeyframeReason>(), std::nullopt};
        if (boolean()) {
            m.lastDecodedFrame = FrameNumber{u32()};
        }
        return m;
    }

    LTRAcknowledgement ltrAcknowledgement() { return LTRAcknowledgement{StreamID{u8()}, FrameNumber{u32()}, u32()}; }

    ReceiverReport receiverReport() {
        return ReceiverReport{StreamID{u8()}, u32(), FrameNumber{u32()}, u32(), u32(), u32(),
                              u32(),          u16(), i32(),              u32(), u16()};
    }

    // Input messages.
    PointerMotion pointerMotion() {
        return PointerMotion{InputSequence{u32()}, DisplayID{u32()},       point(),
                             MouseButtons(u8()),   KeyModifiers(u16()), ClientTimestamp{u64()}};
    }

    PointerButton pointerButton() {
        return PointerButton{InputSequence{u32()}, DisplayID{u32()}, point(),
                             enumeration<MouseButton>(), boolean(), u8(),
                             KeyModifiers(u16()), ClientTimestamp{u64()}};
    }

    ScrollEvent scrollEvent() {
        return ScrollEvent{InputSequence{u32()}, DisplayID{u32()}, point(),
                           f64(), f64(), enumeration<ScrollPhase>(),
                           enumeration<MomentumPhase>(), KeyModifiers(u16()), ClientTimestamp{u64()}};
    }

    KeyEvent keyEvent() {
        return KeyEvent{InputSequence{u32()}, MacKeyCode{u16()}, boolean(), boolean(), KeyModifiers(u16()),
                        ClientTimestamp{u64()}};
    }

    TextInput textInput() { return TextInput{InputSequence{u32()}, text(60), ClientTimestamp{u64()}}; }

    SystemActionEvent systemActionEvent() {
        return SystemActionEvent{InputSequence{u32()}, enumeration<SystemAction>()};
    }

    ReleaseAllInput releaseAllInput() { return ReleaseAllInput{InputSequence{u32()}}; }

    InputEvent inputEvent() {
        switch (below(7)) {
        case 0: return pointerMotion();
        case 1: return pointerButton();
        case 2: return scrollEvent();
        case 3: return keyEvent();
        case 4: return textInput();
        case 5: return systemActionEvent();
        default: return releaseAllInput();
        }
    }

private:
    std::uint32_t codePoint() {
        switch (below(4)) {
        case 0: return 0x20 + u32() % 0x5F;     // printable ASCII
        case 1: return 0x80 + u32() % 0x780;    // two bytes
        case 2: {                               // three bytes, no surrogates
            const std::uint32_t c = 0x800 + u32() % (0x10000 - 0x800 - 0x800);
            return c < 0xD800 ? c : c + 0x800;
        }
        default: return 0x10000 + u32() % 0x100000;  // four bytes
        }
    }

    static void appendCodePoint(std::string& out, std::uint32_t c) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | c >> 6));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | c >> 12));
            out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | c >> 18));
            out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }

    std::mt19937_64 rng_;
};

// Encodes `count` random records made by `make`, decodes each and requires an equal record that
// hashes alike and consumed every byte.
template <class T, class Make>
void expectRandomRoundTrips(std::uint64_t seed, Make make, int count = 300) {
    RandomValues random(seed);
    for (int i = 0; i < count; ++i) {
        const T record = make(random);
        const Bytes payload = payloadOf(record);
        const T decoded = decodePayload<T>(payload);
        if (!(decoded == record)) {
            ADD_FAILURE() << "record " << i << " of seed " << seed << " did not survive its round trip";
            return;
        }
        EXPECT_EQ(std::hash<T>{}(decoded), std::hash<T>{}(record));
        EXPECT_EQ(payloadOf(decoded), payload);
    }
}

} // namespace druvel::protocol::msgtest
