#pragma once

// JSON forms of the identifier and timestamp types: the raw value as a bare JSON number, with no
// object or key around it (a DisplayID of 1 is the text 1). Decoding takes any JSON integer that
// fits the raw value's type; a number that does not fit, or is not whole, is a decoding error.
//
//   json.field("id", displayID);                                      // writing
//   auto id = json.required("id", decodeIdentifierJson<DisplayID>);  // reading a member
//   auto id = decodeIdentifierJson<DisplayID>(platform::JsonReader(document));

#include "platform/JsonReader.h"
#include "platform/JsonWriter.h"
#include "protocol/ClientTimestamp.h"
#include "protocol/ConfigurationID.h"
#include "protocol/DisplayID.h"
#include "protocol/FrameNumber.h"
#include "protocol/HostTimestamp.h"
#include "protocol/InputSequence.h"
#include "protocol/StreamID.h"

#include <concepts>

namespace druvel::protocol {

template <class T>
concept JsonIdentifier = std::same_as<T, DisplayID> || std::same_as<T, StreamID> || std::same_as<T, FrameNumber> ||
                         std::same_as<T, ConfigurationID> || std::same_as<T, InputSequence> ||
                         std::same_as<T, HostTimestamp> || std::same_as<T, ClientTimestamp>;

// Found by argument-dependent lookup from JsonWriter::value and JsonWriter::field.
void encodeJson(platform::JsonWriter& json, DisplayID value);
void encodeJson(platform::JsonWriter& json, StreamID value);
void encodeJson(platform::JsonWriter& json, FrameNumber value);
void encodeJson(platform::JsonWriter& json, ConfigurationID value);
void encodeJson(platform::JsonWriter& json, InputSequence value);
void encodeJson(platform::JsonWriter& json, HostTimestamp value);
void encodeJson(platform::JsonWriter& json, ClientTimestamp value);

template <JsonIdentifier T>
T decodeIdentifierJson(const platform::JsonReader& json) {
    return T{json.decode<decltype(T::rawValue)>()};
}

} // namespace druvel::protocol
