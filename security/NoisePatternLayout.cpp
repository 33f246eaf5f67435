#include "security/NoisePatternLayout.h"

namespace druvel::security {

const NoisePatternLayout& NoisePatternLayout::forPattern(protocol::HandshakePattern pattern) {
    using enum NoiseToken;
    static const NoisePatternLayout ik{
        "Noise_IK_25519_ChaChaPoly_SHA256",
        {s},
        {{e, es, s, ss}, {e, ee, se}},
    };
    static const NoisePatternLayout xx{
        "Noise_XX_25519_ChaChaPoly_SHA256",
        {},
        {{e}, {e, ee, s, es}, {s, se}},
    };
    return pattern == protocol::HandshakePattern::ik ? ik : xx;
}

} // namespace druvel::security
