#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string_view>

namespace druvel::protocol {

// Describes an enumeration that travels as one byte. Each such enumeration specialises this with
//   static constexpr std::string_view typeName;                 // reported by invalidEnumValue
//   static constexpr std::optional<E> fromRaw(std::uint8_t raw); // absent outside the table
// so that WireReader::readEnum and WireWriter::writeEnum can handle every one alike.
template <class E>
struct WireEnum;

template <class E>
concept WireEnumeration = requires(std::uint8_t raw) {
    { WireEnum<E>::typeName } -> std::convertible_to<std::string_view>;
    { WireEnum<E>::fromRaw(raw) } -> std::same_as<std::optional<E>>;
};

} // namespace druvel::protocol
