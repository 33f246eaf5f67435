#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace druvel::protocol {

// A 128-bit universally unique identifier, kept as its 16 bytes in their own order (the order in
// which it travels on the wire and in which its text form is written).
struct UUID {
    std::array<std::uint8_t, 16> bytes{};

    // Upper-case text with hyphens, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
    std::string uuidString() const {
        static constexpr char digits[] = "0123456789ABCDEF";
        std::string text;
        text.reserve(36);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (i == 4 || i == 6 || i == 8 || i == 10) {
                text.push_back('-');
            }
            text.push_back(digits[bytes[i] >> 4]);
            text.push_back(digits[bytes[i] & 0x0F]);
        }
        return text;
    }

    constexpr bool operator==(const UUID&) const = default;
};

} // namespace druvel::protocol

template <>
struct std::hash<druvel::protocol::UUID> {
    std::size_t operator()(const druvel::protocol::UUID& value) const noexcept {
        return std::hash<std::string_view>{}(
            std::string_view(reinterpret_cast<const char*>(value.bytes.data()), value.bytes.size()));
    }
};
