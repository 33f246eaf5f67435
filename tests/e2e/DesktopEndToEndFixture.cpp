#include "tests/e2e/DesktopEndToEndFixture.h"

#include <algorithm>
#include <cstdlib>
#include <future>

namespace druvel::e2e {

using testclient::TestClient;

namespace {
const hostcore::HostInfo hostInfo{"桌面測試主機", "PC", "Debian 12", "1.0"};
}

void DesktopEndToEndTest::SetUpTestSuite() {
    skipReason_ = endToEndSkipReason();
    if (!skipReason_.empty()) {
        return;
    }
    server_ = new testsupport::XvfbServer(1280, 720);
    // The host's X11 services open the display named here.
    ::setenv("DISPLAY", server_->display().c_str(), 1);
    host_ = new HostUnderTest(hostInfo);
    port_ = host_->waitForPort(step);
}

void DesktopEndToEndTest::TearDownTestSuite() {
    if (host_ != nullptr) {
        host_->stop();
    }
    delete host_;
    host_ = nullptr;
    delete server_;
    server_ = nullptr;
    paired_.reset();
    identity_.reset();
}

void DesktopEndToEndTest::SetUp() {
    DRUVEL_REQUIRE_OR_SKIP(server_ != nullptr, skipReason_);
    ASSERT_NE(port_, 0) << "the host does not listen";
    if (paired_) {
        return;
    }
    // The first case pairs the suite's client with the code the host shows, approved at the host.
    identity_ = security::StaticKeyPair::generate();
    host_->controller().openPairingWindow();
    const auto shown = host_->waitFor([](const auto& s) { return s.pairing.isOpen && s.pairing.code.has_value(); }, step);
    ASSERT_TRUE(shown) << "no pairing code shown";
    TestClient::Options options;
    options.clientName = clientName;
    TestClient pairing(*identity_, options);
    const auto endpoint = protocol::HostEndpoint::hostPort("127.0.0.1", port_);
    auto result = std::async(std::launch::async, [&] { return pairing.pair(endpoint, *shown->pairing.code, step); });
    const auto asked = host_->waitFor([](const auto& s) { return s.approval.has_value(); }, step);
    ASSERT_TRUE(asked) << "no approval asked";
    host_->controller().resolveApproval(asked->approval->id, true);
    paired_ = result.get();
    ASSERT_TRUE(host_->waitFor([](const auto& s) { return s.connection.has_value(); }, step));
    pairing.sendGoodbye(protocol::GoodbyeReason::normal);
    ASSERT_TRUE(pairing.waitUntil([](const auto& events) { return testclient::closeReasonIn(events).has_value(); }, step));
    ASSERT_TRUE(host_->waitFor([](const auto& s) { return !s.connection.has_value(); }, step));
}

void DesktopEndToEndTest::TearDown() {
    if (client && !testclient::closeReasonIn(client->events())) {
        sayGoodbye();
    }
    client.reset();
}

void DesktopEndToEndTest::connectWith(protocol::FeatureFlags features) {
    TestClient::Options options;
    options.clientName = clientName;
    options.features = features;
    // The cases here do not look at the video.
    options.keepPictures = false;
    client = std::make_unique<TestClient>(*identity_, options);
    client->connect(protocol::HostEndpoint::hostPort("127.0.0.1", port_), paired_->publicKey);
    client->sendHello();
    ASSERT_TRUE(client->waitUntil(
        [](const auto& events) { return !testclient::messagesIn<protocol::HelloAck>(events).empty(); }, step))
        << "no HelloAck";
    // HelloAck goes out first; the session's services (the clipboard sync among them) start after it,
    // and the host shows the connection as streaming once they have.
    ASSERT_TRUE(host_->waitFor(
        [](const auto& s) { return s.connection && s.connection->phase == hostcore::ClientConnectionPhase::streaming(); },
        step))
        << "the host never showed the connection as streaming";
}

protocol::HelloAck DesktopEndToEndTest::helloAck() const {
    return testclient::messagesIn<protocol::HelloAck>(client->events()).at(0);
}

void DesktopEndToEndTest::sayGoodbye() {
    client->sendGoodbye(protocol::GoodbyeReason::normal);
    EXPECT_TRUE(client->waitUntil([](const auto& events) { return testclient::closeReasonIn(events).has_value(); }, step));
    EXPECT_TRUE(host_->waitFor([](const auto& s) { return !s.connection.has_value(); }, step));
}

bool DesktopEndToEndTest::waitForMessage(const std::function<bool(const protocol::SessionMessage&)>& predicate) const {
    return client->waitUntil(
        [&](const auto& events) {
            return std::any_of(events.begin(), events.end(), [&](const testclient::ReceivedEvent& event) {
                const auto* message = std::get_if<protocol::SessionMessage>(&event.value);
                return message != nullptr && predicate(*message);
            });
        },
        step);
}

} // namespace druvel::e2e
