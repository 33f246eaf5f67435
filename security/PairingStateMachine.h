#pragma once

#include "protocol/SessionMessage.h"
#include "security/PairingStep.h"

#include <string>

namespace druvel::security {

// One side of the pairing exchange. The driver calls begin once, then hands every received session
// message to handle in arrival order, sends the messages of each Send step in order, and stops after
// a Completed or Failed step, sending its final messages when it chooses. Misuse by the driver
// throws PairingError and changes nothing; anything wrong from the peer is a Failed step.
// Not safe for concurrent use.
class PairingStateMachine {
public:
    virtual ~PairingStateMachine() = default;

    virtual PairingStep begin() = 0;
    virtual PairingStep handle(const protocol::SessionMessage& message) = 0;

    // A fixed text naming the machine; never the code, nonces or keys.
    virtual std::string description() const = 0;
};

} // namespace druvel::security
