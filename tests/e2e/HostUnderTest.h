#pragma once

// The host as the program runs it, built by the composition root on the current X display and the
// session bus's keyring, listening on an ephemeral loopback port. Keeps the latest snapshot, which
// can be waited on, and stops the way the program does: the controller, then the pipeline chains.

#include "app/root/PipelineChainQueues.h"
#include "app/session/HostSessionController.h"
#include "hostcore/HostSessionSnapshot.h"
#include "security/PairingCode.h"
#include "tests/support/XvfbServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <string>

namespace druvel::e2e {

// Why the end-to-end cases cannot run here, or empty when they can: they need the private keyring
// that run-e2e-tests.sh starts (DRUVEL_E2E_KEYRING=1) and Xvfb.
std::string endToEndSkipReason();

// The private Xvfb of one suite of end-to-end cases: started in SetUpTestSuite when the cases can
// run here, and in each case's SetUp either named in DISPLAY (where the host's X11 services open
// it) or the reason to skip the case (to fail it under CI=true).
class SuiteDisplay {
public:
    void start(int width, int height) {
        reason_ = endToEndSkipReason();
        if (reason_.empty()) {
            server_ = std::make_unique<testsupport::XvfbServer>(width, height);
        }
    }
    void stop() { server_.reset(); }
    void enterCase() const {
        DRUVEL_REQUIRE_OR_SKIP(server_ != nullptr, reason_);
        ::setenv("DISPLAY", server_->display().c_str(), 1);
    }
    const std::string& display() const { return server_->display(); }

private:
    std::unique_ptr<testsupport::XvfbServer> server_;
    std::string reason_;
};

class HostUnderTest {
public:
    // Builds and starts the host; throws what the root throws.
    explicit HostUnderTest(hostcore::HostInfo info);
    ~HostUnderTest();
    HostUnderTest(const HostUnderTest&) = delete;
    HostUnderTest& operator=(const HostUnderTest&) = delete;

    session::HostSessionController& controller() { return *controller_; }

    hostcore::HostSessionSnapshot snapshot() const;
    // Waits until `predicate` holds for the latest snapshot; the snapshot it held for.
    std::optional<hostcore::HostSessionSnapshot> waitFor(
        const std::function<bool(const hostcore::HostSessionSnapshot&)>& predicate, std::chrono::milliseconds timeout) const;
    // The port the listener is bound to, once it listens; 0 if it does not within the timeout.
    std::uint16_t waitForPort(std::chrono::milliseconds timeout) const;
    // Pairs a client as a user would: opens the pairing window, hands the listening port and the
    // code shown to `pair` (the client's side, run on a thread of its own) and allows the request it
    // makes, then waits for `pair` to return. Empty when that went through, else what did not happen
    // within `timeout` (each wait); what `pair` throws is thrown.
    std::string pairClient(const std::function<void(std::uint16_t port, security::PairingCode code)>& pair,
                           std::chrono::milliseconds timeout);

    // The event log's texts, oldest first.
    std::vector<std::string> eventTexts() const;

    void stop();

private:
    std::shared_ptr<root::PipelineChainQueues> chainQueues_ = std::make_shared<root::PipelineChainQueues>();
    std::shared_ptr<session::HostSessionController> controller_;
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    hostcore::HostSessionSnapshot latest_;
    bool stopped_ = false;
};

} // namespace druvel::e2e
