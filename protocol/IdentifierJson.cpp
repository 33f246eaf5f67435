#include "protocol/IdentifierJson.h"

namespace druvel::protocol {

void encodeJson(platform::JsonWriter& json, DisplayID value) { json.value(value.rawValue); }
void encodeJson(platform::JsonWriter& json, StreamID value) { json.value(value.rawValue); }
void encodeJson(platform::JsonWriter& json, FrameNumber value) { json.value(value.rawValue); }
void encodeJson(platform::JsonWriter& json, ConfigurationID value) { json.value(value.rawValue); }
void encodeJson(platform::JsonWriter& json, InputSequence value) { json.value(value.rawValue); }
void encodeJson(platform::JsonWriter& json, HostTimestamp value) { json.value(value.rawValue); }
void encodeJson(platform::JsonWriter& json, ClientTimestamp value) { json.value(value.rawValue); }

} // namespace druvel::protocol
