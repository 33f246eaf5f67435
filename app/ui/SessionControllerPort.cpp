#include "app/ui/SessionControllerPort.h"

#include <utility>

namespace druvel::ui {

SessionControllerPort::SessionControllerPort(std::shared_ptr<session::HostSessionController> controller)
    : controller_(std::move(controller)) {}

void SessionControllerPort::setSnapshotHandler(SnapshotHandler handler) {
    controller_->setSnapshotHandler(std::move(handler));
}

void SessionControllerPort::start() { controller_->start(); }

void SessionControllerPort::stop() {
    // The controller's stop is confined to its queue: the one synchronous hop of the interface.
    auto controller = controller_;
    controller->queue().runSync([controller] { controller->stop(); });
}

void SessionControllerPort::openPairingWindow() { controller_->openPairingWindow(); }
void SessionControllerPort::regenerateCode() { controller_->regenerateCode(); }
void SessionControllerPort::closePairingWindow() { controller_->closePairingWindow(); }

void SessionControllerPort::resolveApproval(protocol::UUID approvalID, bool allow) {
    controller_->resolveApproval(approvalID, allow);
}

void SessionControllerPort::removePairedPeer(protocol::StaticPublicKey key) {
    controller_->removePairedPeer(std::move(key));
}

void SessionControllerPort::disconnect() { controller_->disconnect(); }

} // namespace druvel::ui
