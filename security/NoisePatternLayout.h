#pragma once

#include "protocol/HandshakeEnvelope.h"

#include <string>
#include <vector>

namespace druvel::security {

enum class NoiseToken { e, s, ee, es, se, ss };

// A handshake pattern: its protocol name, the responder's pre-message and the tokens of each
// message. Message 0 is written by the initiator, then the sides alternate.
struct NoisePatternLayout {
    std::string protocolName;
    std::vector<NoiseToken> responderPreMessage;
    std::vector<std::vector<NoiseToken>> messages;

    // IK: <- s ... -> e, es, s, ss; <- e, ee, se.
    // XX: -> e; <- e, ee, s, es; -> s, se.
    static const NoisePatternLayout& forPattern(protocol::HandshakePattern pattern);

    bool operator==(const NoisePatternLayout&) const = default;
};

} // namespace druvel::security
