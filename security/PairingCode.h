#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>

namespace druvel::security {

// The six-digit code the person at the Mac reads and types into the client. `value` is 0 to 999999
// when drawn by the issuer; the digits are its decimal form with leading zeros.
//
// The code is a secret: every copy wipes its value when dropped (or moved from), and there is no text
// form, so it cannot end up in a log line or in test-failure output.
struct PairingCode {
    std::uint32_t value = 0;

    PairingCode() noexcept = default;
    explicit PairingCode(std::uint32_t codeValue) noexcept : value(codeValue) {}

    PairingCode(const PairingCode&) noexcept = default;
    PairingCode& operator=(const PairingCode&) noexcept = default;
    PairingCode(PairingCode&& other) noexcept;
    PairingCode& operator=(PairingCode&& other) noexcept;
    ~PairingCode();

    bool operator==(const PairingCode&) const = default;

    friend std::ostream& operator<<(std::ostream&, const PairingCode&) = delete;
    // What GoogleTest prints for a code.
    friend void PrintTo(const PairingCode&, std::ostream* out);
};

} // namespace druvel::security

template <>
struct std::hash<druvel::security::PairingCode> {
    std::size_t operator()(const druvel::security::PairingCode& code) const noexcept {
        return std::hash<std::uint32_t>{}(code.value);
    }
};
