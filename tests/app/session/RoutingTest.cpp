#include "tests/app/session/ControllerHarness.h"

#include <deque>

namespace druvel::session::test {
namespace {

// A clock that answers with the readings it was given, then keeps the last one.
class ScriptedClock final : public protocol::MonotonicClock {
public:
    explicit ScriptedClock(std::deque<std::uint64_t> readings) : readings_(std::move(readings)) {}
    std::uint64_t now() override {
        const std::uint64_t value = readings_.front();
        if (readings_.size() > 1) {
            readings_.pop_front();
        }
        return value;
    }

private:
    std::deque<std::uint64_t> readings_;
};

class Routing : public ControllerHarness {
protected:
    Routing() { startListening(); }

    // An active session whose pipeline has started on display 7.
    std::shared_ptr<testsupport::FakeTransportSession> stream(protocol::Hello hello = helloOf("Anna")) {
        auto transport = activate(1, std::move(hello));
        runChains();
        return transport;
    }
    void deliver(testsupport::FakeTransportSession& transport, const protocol::SessionMessage& message) {
        transport.deliverMessage(message);
        run();
    }
};

TEST_F(Routing, APingIsAnsweredAtOnceWithTheClientsValuesAndASendTimeNeverBeforeTheReceiveTime) {
    // The host clock reads 900 when the ping arrives and (stepping back) 850 when it answers.
    hostClock = std::make_shared<ScriptedClock>(std::deque<std::uint64_t>{900, 850});
    build();
    startListening();
    const auto transport = activate(1);
    const auto publications = published.size();
    const auto events = eventTexts().size();

    deliver(*transport, protocol::Ping{42, protocol::ClientTimestamp{123'456}});
    const auto pongs = messagesOf<protocol::Pong>(*transport);
    ASSERT_EQ(pongs.size(), 1u);
    EXPECT_EQ(pongs[0].id, 42u);
    EXPECT_EQ(pongs[0].clientSendTime, protocol::ClientTimestamp{123'456});
    EXPECT_EQ(pongs[0].hostReceiveTime.rawValue, 900u);
    EXPECT_EQ(pongs[0].hostSendTime.rawValue, 900u);
    EXPECT_EQ(published.size(), publications);
    EXPECT_EQ(eventTexts().size(), events);
}

TEST_F(Routing, AReceiverReportCarriesTheLatestTransportFiguresOrZerosBeforeAny) {
    const auto transport = stream();
    protocol::ReceiverReport report;
    report.streamID = protocol::StreamID{0};
    deliver(*transport, report);

    transport::TransportStats stats;
    stats.smoothedRTTMicroseconds = 18'000;
    stats.lossRate = 0.02;
    stats.estimatedBandwidth = 24'000'000;
    transport->deliverStats(stats);
    run();
    deliver(*transport, report);

    EXPECT_EQ(pipelines.at(0)->feedbacks(), (std::vector<hostcore::TransportFeedback>{
                                                 {0, 0, 0},
                                                 {18'000, 0.02, 24'000'000},
                                             }));
}

TEST_F(Routing, VideoFeedbackGoesToThePipelineInputToTheInjectorAndClipboardToTheSync) {
    settings->setClipboardSyncEnabled(true);
    const auto transport = stream(helloOf("Anna", 0xFF));
    deliver(*transport, protocol::ViewportUpdate{});
    deliver(*transport, protocol::KeyframeRequest{});
    deliver(*transport, protocol::LTRAcknowledgement{});
    const protocol::InputEvent key = protocol::KeyEvent{};
    deliver(*transport, key);
    const protocol::SessionMessage clipboardMessages[] = {protocol::ClipboardOffer{}, protocol::ClipboardRequest{},
                                                          protocol::ClipboardChunk{}};
    for (const auto& message : clipboardMessages) {
        deliver(*transport, message);
    }

    const auto calls = pipelines.at(0)->calls();
    EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
              (std::vector<std::string>{"viewport", "keyframe", "ltrAck"}));
    EXPECT_EQ(injector->injected(), std::vector{key});
    ASSERT_EQ(clipboard->syncs().size(), 1u);
    EXPECT_EQ(clipboard->syncs()[0]->received(),
              std::vector<protocol::SessionMessage>(std::begin(clipboardMessages), std::end(clipboardMessages)));
}

TEST_F(Routing, ClipboardMessagesWithoutAClipboardSyncAreDropped) {
    const auto transport = stream(helloOf("Anna", 0x73));   // no clipboard feature negotiated
    deliver(*transport, protocol::ClipboardOffer{});
    EXPECT_TRUE(clipboard->syncs().empty());
    EXPECT_TRUE(transport->closes().empty());
}

TEST_F(Routing, MessagesOfTheWrongDirectionOrPhaseAreIgnored) {
    const auto transport = stream();
    const auto sent = transport->sent().size();
    const auto publications = published.size();
    const auto events = eventTexts().size();
    const auto pipelineCalls = pipelines.at(0)->calls().size();
    for (const protocol::SessionMessage& message :
         std::vector<protocol::SessionMessage>{helloOf("Anna"), protocol::HelloAck{}, protocol::PermissionStatus{},
                                               protocol::Pong{}, protocol::DisplayList{}, protocol::StreamConfiguration{},
                                               protocol::CursorPosition{}, protocol::CursorMode{},
                                               protocol::TextInputFocus{}, protocol::PairingBegin{},
                                               protocol::PairingResult{}}) {
        deliver(*transport, message);
    }
    EXPECT_EQ(transport->sent().size(), sent);
    EXPECT_EQ(published.size(), publications);
    EXPECT_EQ(eventTexts().size(), events);
    EXPECT_EQ(pipelines.at(0)->calls().size(), pipelineCalls);
    EXPECT_TRUE(injector->injected().empty());
}

TEST_F(Routing, ALatencyReportIsStoredPublishedAndLoggedWithoutAnEventLine) {
    const auto transport = stream();
    const auto publications = published.size();
    const auto events = eventTexts();
    protocol::LatencyReport report;
    report.glassToGlassP50 = 41'000;
    report.glassToGlassP95 = 63'500;
    report.networkP50 = 9'000;
    report.decodeP50 = 4'200;
    report.presentedFPS = 59.5f;
    report.droppedFrames = 3;
    deliver(*transport, report);

    ASSERT_EQ(published.size(), publications + 1);
    EXPECT_EQ(published.back().latestLatency, report);
    EXPECT_TRUE(published.back().latencyReceivedAt);
    EXPECT_EQ(eventTexts(), events);
    EXPECT_EQ(logLines.back(), "latency g2g p50=41000µs p95=63500µs net=9000µs decode=4200µs fps=59.500000 dropped=3");
}

TEST_F(Routing, SelectingAnUnknownDisplayOnlyAnswersWithTheListAndTheCurrentDisplay) {
    const auto transport = stream();
    const auto publications = published.size();
    const auto events = eventTexts();
    const auto pipelineCalls = pipelines.at(0)->calls();
    const auto sent = transport->sent().size();
    deliver(*transport, protocol::SelectDisplay{protocol::DisplayID{99}});
    runChains();

    EXPECT_EQ(transport->sent().size(), sent + 1);
    EXPECT_EQ(messagesOf<protocol::DisplayList>(*transport),
              (std::vector{protocol::DisplayList{displayProvider->currentDisplays(), protocol::DisplayID{7}}}));
    EXPECT_EQ(published.size(), publications);
    EXPECT_EQ(eventTexts(), events);
    EXPECT_EQ(pipelines.at(0)->calls(), pipelineCalls);
    EXPECT_EQ(published.back().connection->activeDisplay->id.rawValue, 7u);
}

TEST_F(Routing, SelectingAKnownDisplayEvenTheCurrentOneMovesEverythingAndRestartsThePipeline) {
    for (const std::uint32_t selected : {8u, 7u}) {
        SCOPED_TRACE(selected);
        pipelines.clear();
        build();
        startListening();
        const auto transport = stream();
        const auto publications = published.size();
        deliver(*transport, protocol::SelectDisplay{protocol::DisplayID{selected}});
        runChains();

        const auto displays = displayProvider->currentDisplays();
        EXPECT_EQ(messagesOf<protocol::DisplayList>(*transport),
                  (std::vector{protocol::DisplayList{displays, protocol::DisplayID{selected}}}));
        EXPECT_EQ(pipelines.at(0)->calls().back(), "reconfigure " + std::to_string(selected));
        EXPECT_EQ(cursorMonitor->displayUpdates().back().id.rawValue, selected);
        EXPECT_EQ(textFocusMonitor->displayUpdates().back().id.rawValue, selected);
        EXPECT_EQ(injector->displays(), displays);
        EXPECT_TRUE(hasEvent("切換到顯示器「Display " + std::to_string(selected) + "」"));
        EXPECT_GT(published.size(), publications);
        EXPECT_EQ(published.back().connection->activeDisplay->id.rawValue, selected);
        EXPECT_EQ(published.back().connection->pipeline, hostcore::HostPipelineStatus::running());
    }
}

TEST_F(Routing, SelectingADisplayStartsNoCursorMonitorThatWasNeverStarted) {
    const auto transport = stream(helloOf("Anna", 0x01));   // the host draws the cursor
    deliver(*transport, protocol::SelectDisplay{protocol::DisplayID{8}});
    EXPECT_TRUE(cursorMonitor->starts().empty());
    EXPECT_TRUE(cursorMonitor->displayUpdates().empty());
    EXPECT_EQ(published.back().connection->activeDisplay->id.rawValue, 8u);
}

} // namespace
} // namespace druvel::session::test
