#include "app/session/PeerText.h"
#include "tests/app/session/ControllerHarness.h"

namespace druvel::session::test {
namespace {

using transport::TransportState;

class HelloExchange : public ControllerHarness {
protected:
    HelloExchange() { startListening(); }
};

TEST_F(HelloExchange, ANewerMinorVersionIsAccepted) {
    const auto transport = activate(1, helloOf("Anna", 0x73, 1, 9));
    EXPECT_EQ(messagesOf<protocol::HelloAck>(*transport).size(), 1u);
    EXPECT_TRUE(transport->closes().empty());
}

TEST_F(HelloExchange, AnotherMajorVersionIsAnsweredWithGoodbyeAndClosed) {
    const auto transport = activate(1, helloOf("Anna", 0x73, 2, 0));
    EXPECT_TRUE(messagesOf<protocol::HelloAck>(*transport).empty());
    EXPECT_EQ(messagesOf<protocol::Goodbye>(*transport),
              (std::vector<protocol::Goodbye>{
                  {protocol::GoodbyeReason::versionMismatch, "電腦端使用協議 1.4，iPhone 使用 2.0"}}));
    EXPECT_EQ(transport->closes(), std::vector{protocol::GoodbyeReason::versionMismatch});
    EXPECT_EQ(eventTexts().back(), "協議版本不相容（iPhone 2.0，電腦 1.4）");
    EXPECT_FALSE(published.back().connection);
}

struct FeatureCase {
    std::uint32_t client;
    bool clipboardService;
    bool setting;
    std::uint32_t negotiated;
};

TEST_F(HelloExchange, FeaturesAreNegotiatedFromTheClientFlagsTheClipboardServiceAndTheSetting) {
    const std::vector<FeatureCase> cases{
        {0xFF, true, true, 0xFF},  {0xFF, true, false, 0x73}, {0xFF, false, true, 0x73},
        {0x0C, true, true, 0x0C},  {0x8C, false, false, 0x00}, {0x01, true, true, 0x01},
        {0x102, true, true, 0x02}, // an unknown client bit is never echoed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.client << " " << c.clipboardService << c.setting);
        pipelines.clear();
        build(c.clipboardService);
        startListening();
        settings->setClipboardSyncEnabled(c.setting);
        const auto transport = activate(1, helloOf("Anna", c.client));
        const auto acks = messagesOf<protocol::HelloAck>(*transport);
        ASSERT_EQ(acks.size(), 1u);
        EXPECT_EQ(acks[0].features.rawValue, c.negotiated);
        EXPECT_EQ(published.back().connection->features.rawValue, c.negotiated);
    }
}

TEST_F(HelloExchange, HelloAckCarriesTheHostTheDisplaysAndTheAddresses) {
    permissions->setState(protocol::HostPermissionState{0x1});
    announcer->setAddresses({protocol::HostAddress{"192.168.1.5", 0, protocol::HostAddressKind::lan},
                             protocol::HostAddress{"100.64.0.1", 0, protocol::HostAddressKind::tailscale}});
    auto hello = helloOf("Anna");
    hello.preferredDisplay = displayOf(8, false, 0x80).uuid;
    const auto transport = activate(1, hello);

    const auto acks = messagesOf<protocol::HelloAck>(*transport);
    ASSERT_EQ(acks.size(), 1u);
    const auto& ack = acks[0];
    EXPECT_EQ(ack.protocolVersion, protocol::ProtocolVersion::current());
    EXPECT_EQ(ack.hostName, "Studio");
    EXPECT_EQ(ack.hostModel, "Linux1,1");
    EXPECT_EQ(ack.systemVersion, "Debian 12");
    EXPECT_EQ(ack.appVersion, "0.1");
    EXPECT_EQ(ack.features.rawValue, 0x73u);
    EXPECT_EQ(ack.permissions.rawValue, 0x1u);
    EXPECT_EQ(ack.displays, displayProvider->currentDisplays());
    EXPECT_EQ(ack.activeDisplay.rawValue, 8u);
    ASSERT_EQ(ack.hostAddresses.size(), 2u);
    EXPECT_EQ(ack.hostAddresses[0].port, 57890);   // the bound port once listening
    EXPECT_TRUE(hasEvent("已告知 iPhone 這台電腦的位址（區網 1、Tailscale 1）"));
    EXPECT_EQ(eventTexts().back(), "「Anna」已連線（iPhone15,2，17.4）");
    const auto& connection = *published.back().connection;
    EXPECT_EQ(connection.phase, hostcore::ClientConnectionPhase::streaming());
    EXPECT_EQ(connection.deviceModel, "iPhone15,2");
    EXPECT_EQ(connection.systemVersion, "17.4");
    EXPECT_EQ(connection.activeDisplay->id.rawValue, 8u);
}

TEST_F(HelloExchange, CursorModeIsSentOnlyWhenTheClientDrawsTheCursor) {
    const auto drawing = activate(1, helloOf("Anna", 0x02));
    EXPECT_EQ(messagesOf<protocol::CursorMode>(*drawing),
              std::vector{protocol::CursorMode{protocol::CursorRenderMode::clientDrawn}});
    EXPECT_EQ(cursorMonitor->starts().size(), 1u);

    const auto composited = activate(2, helloOf("Ben", 0x01));
    EXPECT_TRUE(messagesOf<protocol::CursorMode>(*composited).empty());
    EXPECT_EQ(published.back().connection->cursorMode, protocol::CursorRenderMode::hostComposited);
    EXPECT_EQ(cursorMonitor->starts().size(), 1u);
    runChains();
    EXPECT_EQ(pipelines.at(1)->calls().front(), "setCursorComposited 0");   // the host draws it anyway
}

TEST_F(HelloExchange, ServicesStartInOrderFromInputResetToThePeerSave) {
    const auto transport = authenticate(1);
    log->clear();
    transport->deliverMessage(helloOf("Anna", 0xFF));
    run();
    runChains();
    const std::vector<std::string> expected{
        "send",   // helloAck
        "send",   // cursorMode
        "injector.reset",
        "injector.setDisplays",
        "wake.acquire",
        "cursor.start",
        "textFocus.start",
        "clipboard.makeSync",
        "peers.save",
        "pipeline.setCursorComposited 0",   // the chain runs after the controller's step
        "pipeline.start 7",
    };
    EXPECT_EQ(log->entries(), expected);
    EXPECT_EQ(wake->calls().back(), "acquire Druvel：iPhone 遠端連線中");
    EXPECT_EQ(published.back().connection->pipeline, hostcore::HostPipelineStatus::running());
    const auto peer = peerStore->peer(keyOf(1).rawRepresentation);
    ASSERT_TRUE(peer);
    EXPECT_TRUE(peer->lastSeen);
}

TEST_F(HelloExchange, WithoutADisplayHelloAckStillGoesOutAndNothingIsCaptured) {
    displayProvider->setDisplays({});
    const auto transport = activate(1, helloOf("Anna", 0x02));
    const auto acks = messagesOf<protocol::HelloAck>(*transport);
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].activeDisplay.rawValue, 0u);
    EXPECT_TRUE(acks[0].displays.empty());
    EXPECT_EQ(messagesOf<protocol::CursorMode>(*transport).size(), 1u);
    EXPECT_TRUE(cursorMonitor->starts().empty());
    EXPECT_TRUE(hasEvent("找不到可擷取的顯示器"));
    EXPECT_EQ(published.back().connection->pipeline, hostcore::HostPipelineStatus::noDisplay());
    runChains();
    EXPECT_TRUE(pipelines.at(0)->calls().empty());
}

TEST_F(HelloExchange, AtMost16AddressesAreAnnounced) {
    std::vector<protocol::HostAddress> many;
    for (int i = 0; i < 20; ++i) {
        many.push_back({"10.0.0." + std::to_string(i), 0, protocol::HostAddressKind::lan});
    }
    announcer->setAddresses(many);
    const auto transport = activate(1);
    const auto ack = messagesOf<protocol::HelloAck>(*transport).at(0);
    ASSERT_EQ(ack.hostAddresses.size(), 16u);
    EXPECT_EQ(ack.hostAddresses.back().host, "10.0.0.15");
    EXPECT_TRUE(hasEvent("已告知 iPhone 這台電腦的位址（區網 16）"));
}

TEST(DisplayChoice, TheFirstMatchingRuleWins) {
    const auto a = displayOf(1, false, 0x01);
    const auto b = displayOf(2, true, 0x02);
    const auto c = displayOf(3, false, 0x03);
    auto moved = c;
    moved.id = protocol::DisplayID{9};
    const std::vector list{a, b, c};
    EXPECT_EQ(HostSessionController::chooseDisplay(list, c.uuid, std::nullopt), c);
    EXPECT_EQ(HostSessionController::chooseDisplay(list, displayOf(0, false, 0x55).uuid, std::nullopt), b);
    EXPECT_EQ(HostSessionController::chooseDisplay({a, c}, std::nullopt, std::nullopt), a);
    EXPECT_EQ(HostSessionController::chooseDisplay({}, std::nullopt, std::nullopt), std::nullopt);
    EXPECT_EQ(HostSessionController::chooseDisplay(list, a.uuid, moved), c);   // current by uuid
    EXPECT_EQ(HostSessionController::chooseDisplay(list, std::nullopt, a), a);
}

std::string repeated(std::string_view text, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += text;
    }
    return out;
}

struct PeerTextCase {
    std::string input;
    std::string shown;
};

TEST(PeerText, ControlsSeparatorsAndBidiOverridesAreRemovedAndTheLengthIsCapped) {
    const std::vector<PeerTextCase> cases{
        {"Anna", "Anna"},
        {"Anna\n「Mallory」已通過驗證", "Anna「Mallory」已通過驗證"},
        {"A\r\tB\x7f", "AB"},
        {"A\xc2\x85" "B", "AB"},                       // NEXT LINE (C1)
        {"A\xe2\x80\xa8" "B", "AB"},                   // LINE SEPARATOR
        {"\xe2\x80\xae" "gnp.exe", "gnp.exe"},         // RIGHT-TO-LEFT OVERRIDE
        {"x\xe2\x81\xa6" "y\xe2\x81\xa9", "xy"},       // isolates
        {"\xff" "A", "\xef\xbf\xbd" "A"},              // invalid UTF-8 replaced
        {std::string(64, 'a'), std::string(64, 'a')},                 // at the limit: whole
        {std::string(70, 'a'), std::string(61, 'a') + "…"},           // cut: 64 bytes with the ellipsis
        {std::string(60, 'a') + "é" + "bcd", std::string(60, 'a') + "…"}, // cut on a character boundary
        {repeated("中", 22), repeated("中", 20) + "…"},                // 66 bytes: 60 and the ellipsis
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sanitizedPeerText(c.input), c.shown) << c.input;
    }
}

TEST_F(HelloExchange, APeerNameCannotForgeAnEventLine) {
    auto hello = helloOf("Anna\n「Mallory」已通過驗證\xe2\x80\xae");
    hello.deviceModel = "iPhone\r\n";
    const auto transport = activate(1, hello);
    EXPECT_EQ(eventTexts().back(), "「Anna「Mallory」已通過驗證」已連線（iPhone，17.4）");
    EXPECT_EQ(published.back().connection->clientName, "Anna「Mallory」已通過驗證");
    for (const auto& text : eventTexts()) {
        EXPECT_EQ(text.find('\n'), std::string::npos);
    }
    // The stored name is the one the client sent.
    EXPECT_EQ(peerStore->peer(keyOf(1).rawRepresentation)->name, hello.clientName);
}

} // namespace
} // namespace druvel::session::test
