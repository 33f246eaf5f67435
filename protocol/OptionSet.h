#pragma once

#include "protocol/WireReader.h"
#include "protocol/WireWriter.h"

#include <concepts>
#include <cstdint>
#include <initializer_list>

namespace druvel::protocol {

// Shared behaviour of the bit sets carried in messages. A set is its raw value: bits without a name
// are kept as they are, so a set read from the wire writes back unchanged.
//
//   struct KeyModifiers : OptionSet<KeyModifiers, std::uint16_t> {
//       using OptionSet::OptionSet;
//       static const KeyModifiers shift;
//   };
//   inline constexpr KeyModifiers KeyModifiers::shift{0x1};
template <class Derived, std::unsigned_integral Raw>
struct OptionSet {
    using RawValue = Raw;

    Raw rawValue = 0;

    constexpr OptionSet() = default;
    constexpr explicit OptionSet(Raw raw) : rawValue(raw) {}
    // The union of the listed flags.
    constexpr OptionSet(std::initializer_list<Derived> flags) {
        for (const auto& flag : flags) {
            rawValue = static_cast<Raw>(rawValue | flag.rawValue);
        }
    }

    constexpr bool isEmpty() const { return rawValue == 0; }
    // True when every bit of `flags` is in this set.
    constexpr bool contains(Derived flags) const { return (rawValue & flags.rawValue) == flags.rawValue; }
    constexpr bool isSubset(Derived of) const { return (rawValue & of.rawValue) == rawValue; }
    constexpr Derived subtracting(Derived other) const {
        return Derived(static_cast<Raw>(rawValue & static_cast<Raw>(~other.rawValue)));
    }
    constexpr void insert(Derived flags) { rawValue = static_cast<Raw>(rawValue | flags.rawValue); }
    constexpr void remove(Derived flags) { rawValue = static_cast<Raw>(rawValue & static_cast<Raw>(~flags.rawValue)); }

    friend constexpr Derived operator|(Derived a, Derived b) { return Derived(static_cast<Raw>(a.rawValue | b.rawValue)); }
    friend constexpr Derived operator&(Derived a, Derived b) { return Derived(static_cast<Raw>(a.rawValue & b.rawValue)); }
    friend constexpr Derived& operator|=(Derived& a, Derived b) { a.insert(b); return a; }
    friend constexpr Derived& operator&=(Derived& a, Derived b) {
        a.rawValue = static_cast<Raw>(a.rawValue & b.rawValue);
        return a;
    }

    // Binary form: the raw bits as a little-endian unsigned number of the set's width.
    void encode(WireWriter& writer) const {
        if constexpr (sizeof(Raw) == 1) {
            writer.writeU8(rawValue);
        } else if constexpr (sizeof(Raw) == 2) {
            writer.writeU16(rawValue);
        } else if constexpr (sizeof(Raw) == 4) {
            writer.writeU32(rawValue);
        } else {
            static_assert(sizeof(Raw) == 8);
            writer.writeU64(rawValue);
        }
    }
    static Derived decode(WireReader& reader) {
        if constexpr (sizeof(Raw) == 1) {
            return Derived(reader.readU8());
        } else if constexpr (sizeof(Raw) == 2) {
            return Derived(reader.readU16());
        } else if constexpr (sizeof(Raw) == 4) {
            return Derived(reader.readU32());
        } else {
            return Derived(reader.readU64());
        }
    }

    constexpr bool operator==(const OptionSet&) const = default;
};

} // namespace druvel::protocol
