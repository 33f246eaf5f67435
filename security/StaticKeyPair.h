#pragma once

#include "platform/Bytes.h"
#include "security/SecretKey.h"

#include <iosfwd>
#include <optional>
#include <string>

namespace druvel::security {

// A device's long-term X25519 key pair. The public key is derived from the private key once, when
// the pair is made. Immutable; the private key is wiped when the pair is dropped and never shown.
class StaticKeyPair {
public:
    explicit StaticKeyPair(SecretKey privateKey);

    // A new pair from the system's random source.
    static StaticKeyPair generate();
    // The pair of a stored raw private key: exactly 32 bytes, otherwise absent.
    static std::optional<StaticKeyPair> fromPrivateKey(ByteView rawRepresentation);

    const SecretKey& privateKey() const noexcept { return privateKey_; }
    // The 32-byte raw public key.
    const Bytes& publicKey() const noexcept { return publicKey_; }

    // "StaticKeyPair(public: <hex>, private: <redacted>)".
    std::string description() const;

    bool operator==(const StaticKeyPair& other) const noexcept { return privateKey_ == other.privateKey_; }

private:
    SecretKey privateKey_;
    Bytes publicKey_;
};

std::ostream& operator<<(std::ostream& out, const StaticKeyPair& keyPair);

} // namespace druvel::security
