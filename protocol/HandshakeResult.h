#pragma once

#include "platform/Bytes.h"
#include "protocol/PacketCipher.h"
#include "protocol/StaticPublicKey.h"

#include <memory>

namespace druvel::protocol {

// What a finished handshake gives the session: its two packet ciphers, the authenticated static key
// of the peer and the final handshake hash (32 bytes), to which pairing binds its proof. An immutable
// value that may be shared; the ciphers are shared, never copied.
struct HandshakeResult {
    std::shared_ptr<const PacketCipher> sendCipher;
    std::shared_ptr<const PacketCipher> receiveCipher;
    StaticPublicKey remoteStaticKey;
    Bytes handshakeHash;
};

} // namespace druvel::protocol
