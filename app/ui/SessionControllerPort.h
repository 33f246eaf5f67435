#pragma once

#include "app/session/HostSessionController.h"
#include "app/ui/HostControllerPort.h"

#include <memory>

namespace druvel::ui {

// The interface's port over the real session controller.
class SessionControllerPort final : public HostControllerPort {
public:
    explicit SessionControllerPort(std::shared_ptr<session::HostSessionController> controller);

    void setSnapshotHandler(SnapshotHandler handler) override;
    void start() override;
    void stop() override;
    void openPairingWindow() override;
    void regenerateCode() override;
    void closePairingWindow() override;
    void resolveApproval(protocol::UUID approvalID, bool allow) override;
    void removePairedPeer(protocol::StaticPublicKey key) override;
    void disconnect() override;

    const std::shared_ptr<session::HostSessionController>& controller() const { return controller_; }

private:
    std::shared_ptr<session::HostSessionController> controller_;
};

} // namespace druvel::ui
