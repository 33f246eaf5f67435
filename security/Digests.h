#pragma once

#include "platform/Bytes.h"

#include <string>

namespace druvel::security {

// SHA-256 (FIPS 180-4) of the whole input: 32 bytes. The empty input is allowed.
Bytes sha256(ByteView bytes);

// Two lowercase hex digits per byte, no separator or prefix; empty input gives the empty text.
std::string hexString(ByteView bytes);

// The text shown to people for a fingerprint: the first 8 hex characters (the first 4 bytes). A
// shorter input gives its whole hex text.
std::string shortFingerprint(ByteView bytes);

// True only for exactly 32 bytes that X25519 accepts as a public key. X25519 takes every 32-byte
// string as a public key, so the length is the whole test; keys of small order are refused later, by
// the key agreement that would use them.
bool isValidStaticPublicKey(ByteView bytes);

} // namespace druvel::security
