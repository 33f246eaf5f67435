#pragma once

#include "hostcore/HostSessionSnapshot.h"
#include "protocol/StaticPublicKey.h"
#include "protocol/UUID.h"

#include <functional>

namespace druvel::ui {

// The session controller as the interface uses it: the handler that carries every snapshot, the
// lifecycle and the operations the windows offer. The operations post to the controller's queue
// and return at once; the handler is called on that queue and must only post.
class HostControllerPort {
public:
    using SnapshotHandler = std::function<void(const hostcore::HostSessionSnapshot&)>;

    virtual ~HostControllerPort() = default;

    virtual void setSnapshotHandler(SnapshotHandler handler) = 0;
    virtual void start() = 0;
    // Stops the controller on its own queue and returns once it has stopped.
    virtual void stop() = 0;
    virtual void openPairingWindow() = 0;
    virtual void regenerateCode() = 0;
    virtual void closePairingWindow() = 0;
    virtual void resolveApproval(protocol::UUID approvalID, bool allow) = 0;
    virtual void removePairedPeer(protocol::StaticPublicKey key) = 0;
    virtual void disconnect() = 0;
};

} // namespace druvel::ui
