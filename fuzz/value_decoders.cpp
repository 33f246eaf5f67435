// Feeds arbitrary input to the decoders of the protocol's value records: the first byte picks a
// record, the rest is its binary form or its JSON text. Only the codec's WireError and the JSON
// layer's JsonDecodingError may escape; a value that decodes is written again, and the written form
// must decode and write to the same bytes.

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

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace druvel;
using namespace druvel::protocol;

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

template <class T>
Bytes encoded(const T& value) {
    WireWriter writer(64, 1 << 20, "fuzz");
    value.encode(writer);
    return writer.finish();
}

template <class T>
void binary(ByteView input) {
    T value;
    try {
        WireReader reader(input);
        value = T::decode(reader);
    } catch (const WireError&) {
        return;
    }
    const Bytes first = encoded(value);
    WireReader again(first);
    check(encoded(T::decode(again)) == first);
    check(again.isAtEnd());
}

template <class T, class Decode>
void json(std::string_view text, Decode decode) {
    std::string first;
    try {
        const nlohmann::json document = platform::parseJson(text);
        first = platform::encodeJsonText(decode(platform::JsonReader(document)));
    } catch (const platform::JsonDecodingError&) {
        return;
    }
    const nlohmann::json again = platform::parseJson(first);
    check(platform::encodeJsonText(decode(platform::JsonReader(again))) == first);
}

template <class T>
void json(std::string_view text) {
    json<T>(text, [](const platform::JsonReader& reader) { return T::decodeJson(reader); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const ByteView rest(data + 1, size - 1);
    const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
    switch (data[0] % 14) {
    case 0: binary<DisplayInfo>(rest); break;
    case 1: binary<HostAddress>(rest); break;
    case 2: binary<DisplayRect>(rest); break;
    case 3: binary<PixelSize>(rest); break;
    case 4: json<DisplayInfo>(text); break;
    case 5: json<HostAddress>(text); break;
    case 6: json<HostEndpoint>(text); break;
    case 7: json<StaticPublicKey>(text); break;
    case 8: json<DeviceFingerprint>(text); break;
    case 9: json<DisplayRect>(text); break;
    case 10: json<PixelSize>(text); break;
    case 11: json<DisplayID>(text, decodeIdentifierJson<DisplayID>); break;
    case 12: json<StreamID>(text, decodeIdentifierJson<StreamID>); break;
    default: json<HostTimestamp>(text, decodeIdentifierJson<HostTimestamp>); break;
    }
    return 0;
}
