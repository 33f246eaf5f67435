#include "protocol/EnumerationJson.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace druvel::protocol {

namespace {

// The name a decoding error gives the enumeration, and its table.
template <class E>
struct RawTable;

template <>
struct RawTable<VideoCodec> {
    static constexpr std::string_view name = "VideoCodec";
    static std::optional<VideoCodec> fromRaw(std::uint8_t raw) { return videoCodecFromRaw(raw); }
};

template <>
struct RawTable<ChromaFormat> {
    static constexpr std::string_view name = "ChromaFormat";
    static std::optional<ChromaFormat> fromRaw(std::uint8_t raw) { return chromaFormatFromRaw(raw); }
};

template <>
struct RawTable<StreamLayer> {
    static constexpr std::string_view name = "StreamLayer";
    static std::optional<StreamLayer> fromRaw(std::uint8_t raw) { return streamLayerFromRaw(raw); }
};

template <>
struct RawTable<ChannelID> {
    static constexpr std::string_view name = "ChannelID";
    static std::optional<ChannelID> fromRaw(std::uint8_t raw) { return channelFromRaw(raw); }
};

} // namespace

void encodeJson(platform::JsonWriter& json, VideoCodec value) { json.value(rawValue(value)); }
void encodeJson(platform::JsonWriter& json, ChromaFormat value) { json.value(rawValue(value)); }
void encodeJson(platform::JsonWriter& json, StreamLayer value) { json.value(rawValue(value)); }
void encodeJson(platform::JsonWriter& json, ChannelID value) { json.value(rawValue(value)); }

template <JsonRawEnumeration E>
E decodeEnumerationJson(const platform::JsonReader& json) {
    // A number that does not even fit the raw byte fails inside decode with its own message.
    const auto raw = json.decode<std::uint8_t>();
    if (const auto value = RawTable<E>::fromRaw(raw)) {
        return *value;
    }
    json.fail(platform::JsonDecodingError::Case::dataCorrupted,
              "Cannot initialize " + std::string(RawTable<E>::name) + " from invalid UInt8 value " +
                  std::to_string(raw));
}

template VideoCodec decodeEnumerationJson<VideoCodec>(const platform::JsonReader&);
template ChromaFormat decodeEnumerationJson<ChromaFormat>(const platform::JsonReader&);
template StreamLayer decodeEnumerationJson<StreamLayer>(const platform::JsonReader&);
template ChannelID decodeEnumerationJson<ChannelID>(const platform::JsonReader&);

} // namespace druvel::protocol
