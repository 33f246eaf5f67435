#pragma once

#include <cstdint>
#include <string_view>

namespace druvel::protocol {

// The fixed figures both ends of the session protocol agree on. The components that apply a figure
// (transport, codec, pairing) keep the same number in their own settings; only the Bonjour service
// type is read from here.
namespace DruvelConstants {

// DNS-SD service type under which the host's UDP listener is advertised.
inline constexpr std::string_view bonjourServiceType = "_druvel._udp";
// UDP port of the host's listener.
inline constexpr std::uint16_t defaultPort = 57890;
// Bytes of one transport datagram.
inline constexpr std::int64_t maxDatagramSize = 1232;
// Has no reader in this system.
inline constexpr std::int64_t reserved16 = 16;
// Largest encoded session message, type code included.
inline constexpr std::int64_t maxMessageSize = 262144;
// Has no reader in this system.
inline constexpr std::int64_t reserved16K = 16384;
// Largest string on the wire, in UTF-8 bytes.
inline constexpr std::int64_t maxStringLength = 65536;
// Milliseconds between keepalives of an idle session.
inline constexpr std::int64_t keepaliveIntervalMilliseconds = 250;
// Milliseconds of silence after which a session counts as idle.
inline constexpr std::int64_t idleTimeoutMilliseconds = 3000;
// Decimal digits of a pairing code.
inline constexpr std::int64_t pairingCodeDigits = 6;
// Commit/reveal rounds of one pairing.
inline constexpr std::int64_t pairingRounds = 20;
// Consecutive failed pairings that start a lockout.
inline constexpr std::int64_t maxPairingFailures = 5;
// Seconds a pairing lockout lasts.
inline constexpr std::int64_t pairingLockoutSeconds = 300;

} // namespace DruvelConstants

} // namespace druvel::protocol
