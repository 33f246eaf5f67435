#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace druvel::platform {

// A 128-bit universally unique identifier, held as its 16 bytes in text order.
struct Uuid {
    std::array<std::uint8_t, 16> bytes{};

    // Parses the canonical text: 36 characters, hexadecimal digits (either case) in groups of
    // 8, 4, 4, 4 and 12 joined by hyphens. Any other text (braces, missing or extra hyphens,
    // surrounding spaces, a "urn:uuid:" prefix) gives nothing.
    static std::optional<Uuid> parse(std::string_view text);

    // A random (version 4, RFC 4122 variant) identifier from the system's secure random source.
    static Uuid random();

    // The canonical text with upper-case digits, e.g. "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
    std::string text() const;

    bool operator==(const Uuid&) const = default;
};

} // namespace druvel::platform

template <>
struct std::hash<druvel::platform::Uuid> {
    std::size_t operator()(const druvel::platform::Uuid& uuid) const noexcept {
        return std::hash<std::string_view>{}(std::string_view(
            reinterpret_cast<const char*>(uuid.bytes.data()), uuid.bytes.size()));
    }
};
