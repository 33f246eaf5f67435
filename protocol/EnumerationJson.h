#pragma once

// JSON forms of the raw-value enumerations that stored records and settings carry: the raw value
// as a bare JSON number, with no object or key around it (hevc is the text 2, telemetry 6).
// Decoding takes a JSON integer that is one of the enumeration's raw values; any other number, or a
// value that is not a whole number, is a decoding error.
//
//   json.field("codec", VideoCodec::hevc);                              // writing: "codec":2
//   auto codec = json.required("codec", decodeEnumerationJson<VideoCodec>); // reading a member

#include "platform/JsonReader.h"
#include "platform/JsonWriter.h"
#include "protocol/ChannelID.h"
#include "protocol/ChromaFormat.h"
#include "protocol/StreamLayer.h"
#include "protocol/VideoCodec.h"

#include <concepts>

namespace druvel::protocol {

template <class E>
concept JsonRawEnumeration = std::same_as<E, VideoCodec> || std::same_as<E, ChromaFormat> ||
                             std::same_as<E, StreamLayer> || std::same_as<E, ChannelID>;

// Found by argument-dependent lookup from JsonWriter::value and JsonWriter::field.
void encodeJson(platform::JsonWriter& json, VideoCodec value);
void encodeJson(platform::JsonWriter& json, ChromaFormat value);
void encodeJson(platform::JsonWriter& json, StreamLayer value);
void encodeJson(platform::JsonWriter& json, ChannelID value);

// The case whose raw value the JSON number is; dataCorrupted for a number outside the table.
template <JsonRawEnumeration E>
E decodeEnumerationJson(const platform::JsonReader& json);

extern template VideoCodec decodeEnumerationJson<VideoCodec>(const platform::JsonReader&);
extern template ChromaFormat decodeEnumerationJson<ChromaFormat>(const platform::JsonReader&);
extern template StreamLayer decodeEnumerationJson<StreamLayer>(const platform::JsonReader&);
extern template ChannelID decodeEnumerationJson<ChannelID>(const platform::JsonReader&);

} // namespace druvel::protocol
