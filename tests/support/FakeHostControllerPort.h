#pragma once

#include "app/ui/HostControllerPort.h"
#include "platform/Hex.h"

#include <mutex>
#include <string>
#include <vector>

namespace druvel::testsupport {

// A controller that records the operations it is asked for ("start", "allow <id>", ...) and
// publishes whatever snapshot the test hands it, from any thread, as the controller queue would.
class FakeHostControllerPort final : public ui::HostControllerPort {
public:
    void setSnapshotHandler(SnapshotHandler handler) override {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
        calls_.push_back("setSnapshotHandler");
    }
    void start() override { record("start"); }
    void stop() override { record("stop"); }
    void openPairingWindow() override { record("openPairingWindow"); }
    void regenerateCode() override { record("regenerateCode"); }
    void closePairingWindow() override { record("closePairingWindow"); }
    void resolveApproval(protocol::UUID approvalID, bool allow) override {
        record((allow ? "allow " : "deny ") + approvalID.text());
    }
    void removePairedPeer(protocol::StaticPublicKey key) override {
        record("remove " + platform::hexEncode(key.rawRepresentation));
    }
    void disconnect() override { record("disconnect"); }

    // Calls the installed handler with the snapshot, on the calling thread.
    void publish(const hostcore::HostSessionSnapshot& snapshot) {
        SnapshotHandler handler;
        {
            std::lock_guard lock(mutex_);
            handler = handler_;
        }
        if (handler) {
            handler(snapshot);
        }
    }

    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<std::string> takeCalls() {
        std::lock_guard lock(mutex_);
        return std::exchange(calls_, {});
    }

private:
    void record(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }

    mutable std::mutex mutex_;
    SnapshotHandler handler_;
    std::vector<std::string> calls_;
};

} // namespace druvel::testsupport
