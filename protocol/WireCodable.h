#pragma once

#include "protocol/WireReader.h"
#include "protocol/WireWriter.h"

#include <concepts>

namespace druvel::protocol {

// A type with a binary form: it appends itself to a writer and builds itself from a reader, both
// throwing WireError.
//
//   struct Ping {
//       std::uint32_t id = 0;
//       ClientTimestamp clientSendTime;
//       void encode(WireWriter& writer) const;   // field by field, in wire order
//       static Ping decode(WireReader& reader);  // the same order, strictly checked
//   };
template <class T>
concept WireCodable = requires(const T& value, WireWriter& writer, WireReader& reader) {
    value.encode(writer);
    { T::decode(reader) } -> std::same_as<T>;
};

} // namespace druvel::protocol
