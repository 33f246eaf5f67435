#pragma once

#include "security/HandshakeFactory.h"
#include "security/StaticKeyPair.h"

#include <iosfwd>
#include <string>

namespace druvel::security {

// Makes Noise handshake states bound to the device's static key pair. Ephemeral keys are always
// fresh: no state it makes has preset ephemerals.
class NoiseHandshakeFactory final : public HandshakeFactory {
public:
    explicit NoiseHandshakeFactory(StaticKeyPair staticKey) : staticKey_(std::move(staticKey)) {}

    const StaticKeyPair& staticKey() const noexcept { return staticKey_; }

    std::unique_ptr<HandshakeState> makeInitiator(const std::optional<Bytes>& remoteStaticKey,
                                                  ByteView prologue) const override;
    std::unique_ptr<HandshakeState> makeResponder(protocol::HandshakePattern pattern,
                                                  ByteView prologue) const override;

    // "NoiseHandshakeFactory(local: <hex of the static public key>)".
    std::string description() const;

private:
    StaticKeyPair staticKey_;
};

std::ostream& operator<<(std::ostream& out, const NoiseHandshakeFactory& factory);

} // namespace druvel::security
