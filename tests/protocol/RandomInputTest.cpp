// Feeds seeded random byte strings to every decoder of the wire layer: each must either return a
// value or throw WireError, never anything else, and never read outside its input (the sanitizers
// watch the reads).

#include "protocol/ChromaFormat.h"
#include "protocol/ClientTimestamp.h"
#include "protocol/ClipboardContentType.h"
#include "protocol/ConfigurationID.h"
#include "protocol/CursorRenderMode.h"
#include "protocol/DisplayID.h"
#include "protocol/FeatureFlags.h"
#include "protocol/FrameNumber.h"
#include "protocol/GoodbyeReason.h"
#include "protocol/HostPermissionState.h"
#include "protocol/HostTimestamp.h"
#include "protocol/InputSequence.h"
#include "protocol/KeyModifiers.h"
#include "protocol/KeyframeReason.h"
#include "protocol/MacKeyCode.h"
#include "protocol/MomentumPhase.h"
#include "protocol/MouseButton.h"
#include "protocol/MouseButtons.h"
#include "protocol/PairingOutcome.h"
#include "protocol/ProtocolVersion.h"
#include "protocol/ScrollPhase.h"
#include "protocol/StreamID.h"
#include "protocol/StreamLayer.h"
#include "protocol/SystemAction.h"
#include "protocol/TextInputKind.h"
#include "protocol/VideoCodec.h"
#include "protocol/VideoFrameFlags.h"
#include "protocol/WireReader.h"

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace druvel::protocol {
namespace {

using Decoder = std::function<void(WireReader&)>;

template <class T>
Decoder decodes() {
    return [](WireReader& r) { (void)T::decode(r); };
}

template <class E>
Decoder readsEnum() {
    return [](WireReader& r) { (void)r.readEnum<E>(); };
}

// Reads a mix of forms chosen by the input itself until it runs out.
void readScripted(WireReader& r) {
    while (!r.isAtEnd()) {
        switch (r.readU8() % 9) {
        case 0: r.readVarint(); break;
        case 1: r.readString("scripted.text"); break;
        case 2: r.readBytes(); break;
        case 3: r.readBool(); break;
        case 4:
            if (r.readOptionalFlag()) {
                r.readU32();
            }
            break;
        case 5: r.readArray("scripted.array", [](WireReader& rr) { return rr.readString("scripted.element"); }); break;
        case 6: r.readArray("scripted.sets", [](WireReader& rr) { return rr.readBytes(); }); break;
        case 7: r.readUUID(); break;
        default: r.readF64(); break;
        }
    }
}

const std::vector<std::pair<const char*, Decoder>>& decoders() {
    static const std::vector<std::pair<const char*, Decoder>> all = {
        {"u8", [](WireReader& r) { r.readU8(); }},
        {"u16", [](WireReader& r) { r.readU16(); }},
        {"u32", [](WireReader& r) { r.readU32(); }},
        {"u64", [](WireReader& r) { r.readU64(); }},
        {"i32", [](WireReader& r) { r.readI32(); }},
        {"f32", [](WireReader& r) { r.readF32(); }},
        {"f64", [](WireReader& r) { r.readF64(); }},
        {"uuid", [](WireReader& r) { r.readUUID(); }},
        {"bool", [](WireReader& r) { r.readBool(); }},
        {"optional flag", [](WireReader& r) { r.readOptionalFlag(); }},
        {"varint", [](WireReader& r) { r.readVarint(); }},
        {"string", [](WireReader& r) { r.readString("random.text"); }},
        {"bytes", [](WireReader& r) { r.readBytes(); }},
        {"array of u32", [](WireReader& r) { r.readArray("random.sizes", [](WireReader& rr) { return rr.readU32(); }); }},
        {"array of DisplayID", [](WireReader& r) { r.readArray<DisplayID>("random.displays"); }},
        {"array of VideoCodec", [](WireReader& r) { r.readArray("random.codecs", [](WireReader& rr) { return rr.readEnum<VideoCodec>(); }); }},
        {"ProtocolVersion", decodes<ProtocolVersion>()},
        {"DisplayID", decodes<DisplayID>()},
        {"StreamID", decodes<StreamID>()},
        {"FrameNumber", decodes<FrameNumber>()},
        {"ConfigurationID", decodes<ConfigurationID>()},
        {"InputSequence", decodes<InputSequence>()},
        {"HostTimestamp", decodes<HostTimestamp>()},
        {"ClientTimestamp", decodes<ClientTimestamp>()},
        {"MacKeyCode", decodes<MacKeyCode>()},
        {"FeatureFlags", decodes<FeatureFlags>()},
        {"HostPermissionState", decodes<HostPermissionState>()},
        {"KeyModifiers", decodes<KeyModifiers>()},
        {"MouseButtons", decodes<MouseButtons>()},
        {"VideoFrameFlags", decodes<VideoFrameFlags>()},
        {"GoodbyeReason", readsEnum<GoodbyeReason>()},
        {"PairingOutcome", readsEnum<PairingOutcome>()},
        {"KeyframeReason", readsEnum<KeyframeReason>()},
        {"VideoCodec", readsEnum<VideoCodec>()},
        {"ChromaFormat", readsEnum<ChromaFormat>()},
        {"StreamLayer", readsEnum<StreamLayer>()},
        {"CursorRenderMode", readsEnum<CursorRenderMode>()},
        {"TextInputKind", readsEnum<TextInputKind>()},
        {"ClipboardContentType", readsEnum<ClipboardContentType>()},
        {"MouseButton", readsEnum<MouseButton>()},
        {"ScrollPhase", readsEnum<ScrollPhase>()},
        {"MomentumPhase", readsEnum<MomentumPhase>()},
        {"SystemAction", readsEnum<SystemAction>()},
        {"scripted mix", readScripted},
    };
    return all;
}

// Random bytes with a bias toward the values that steer the decoders: length prefixes of each
// varint size, flag bytes and UTF-8 lead bytes.
Bytes randomInput(std::mt19937_64& random) {
    static constexpr std::uint8_t interesting[] = {0x00, 0x01, 0x02, 0x03, 0x3F, 0x40, 0x50, 0x7F, 0x80,
                                                   0xBF, 0xC0, 0xC2, 0xE0, 0xED, 0xF0, 0xF4, 0xFF};
    std::uniform_int_distribution<int> length(0, 48);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> pick(0, static_cast<int>(std::size(interesting)) - 1);
    Bytes input(static_cast<std::size_t>(length(random)));
    for (auto& b : input) {
        b = (byte(random) < 96) ? interesting[pick(random)] : static_cast<std::uint8_t>(byte(random));
    }
    return input;
}

TEST(WireDecodingOfRandomInput, ThrowsNothingButWireError) {
    std::mt19937_64 random(0x5EED'D1A5'0001ULL);
    for (int round = 0; round < 3000; ++round) {
        const Bytes input = randomInput(random);
        for (const auto& [name, decode] : decoders()) {
            WireReader reader(input);
            try {
                decode(reader);
            } catch (const WireError&) {
                continue;
            } catch (const std::exception& error) {
                FAIL() << name << " threw " << error.what() << " on round " << round;
            }
            ASSERT_GE(reader.remaining(), 0) << name;
            ASSERT_LE(reader.position(), static_cast<std::int64_t>(input.size())) << name;
        }
    }
}

} // namespace
} // namespace druvel::protocol
