#pragma once

// The host built by the composition root on a private Xvfb with a private keyring, shared by the
// cases that operate the desktop through it: the host is built once for the suite, one client
// identity pairs with it once (approved at the host), and each case connects anew with IK and says
// Hello with the features it needs. A case ends with Goodbye, so the next finds the host idle.

#include "security/PairedPeer.h"
#include "security/StaticKeyPair.h"
#include "tests/client/TestClient.h"
#include "tests/e2e/HostUnderTest.h"
#include "tests/support/XvfbServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace druvel::e2e {

class DesktopEndToEndTest : public ::testing::Test {
protected:
    // Bounds of each wait: generous, as everything runs in a sanitizer build.
    static constexpr std::chrono::seconds step{60};

    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    // Connects the paired client with IK, says Hello with `features` and waits for the HelloAck.
    void connectWith(protocol::FeatureFlags features);
    // The HelloAck of the current session.
    protocol::HelloAck helloAck() const;
    // Sends Goodbye and waits until the host has closed the session.
    void sayGoodbye();
    // Waits until the client's log holds a session message for which `predicate` holds.
    bool waitForMessage(const std::function<bool(const protocol::SessionMessage&)>& predicate) const;

    static const std::string& display() { return server_->display(); }
    static HostUnderTest& host() { return *host_; }

    std::unique_ptr<testclient::TestClient> client;

    static inline testsupport::XvfbServer* server_ = nullptr;
    static inline HostUnderTest* host_ = nullptr;
    static inline std::string skipReason_;
    static inline std::optional<security::StaticKeyPair> identity_;
    static inline std::optional<security::PairedPeer> paired_;
    static inline std::uint16_t port_ = 0;
    static inline const std::string clientName = "桌面測試手機";
};

} // namespace druvel::e2e
