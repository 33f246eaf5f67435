// The controller with real queues: transport events, listener callbacks, frames and cursor updates
// arrive from other threads while the controller authenticates, greets and tears sessions down.
// Run again under ThreadSanitizer.

#include "app/session/HostSessionController.h"
#include "hostcore/DispatchSessionScheduler.h"
#include "platform/AsioSerialQueue.h"
#include "security/Digests.h"
#include "security/InMemoryPairedPeerStore.h"
#include "tests/support/FakeHostServices.h"
#include "tests/support/FakeMonotonicClock.h"
#include "tests/support/FakeSettingsHostPreferences.h"
#include "tests/support/FakeTransportListener.h"
#include "tests/support/FakeTransportSession.h"
#include "tests/support/RecordingAddressAnnouncer.h"
#include "tests/support/RecordingCursorMonitor.h"
#include "tests/support/RecordingInputInjector.h"
#include "tests/support/RecordingTextFocusMonitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace druvel::session::test {
namespace {

protocol::StaticPublicKey concurrentKey(std::uint8_t seed) { return protocol::StaticPublicKey{Bytes(32, seed)}; }

TEST(HostSessionControllerConcurrent, SessionsComeAndGoWhileOtherThreadsDeliverEvents) {
    auto queue = std::make_shared<platform::AsioSerialQueue>("druvel.session");
    auto listener = std::make_shared<testsupport::FakeTransportListener>();
    auto peers = std::make_shared<security::InMemoryPairedPeerStore>();
    auto cursorMonitor = std::make_shared<testsupport::RecordingCursorMonitor>();
    auto injector = std::make_shared<testsupport::RecordingInputInjector>();
    auto displays = std::make_shared<testsupport::FakeDisplayProvider>();
    std::mutex pipelinesMutex;
    std::vector<std::shared_ptr<testsupport::FakeStreamPipeline>> pipelines;

    protocol::DisplayInfo display;
    display.id = protocol::DisplayID{1};
    display.isMain = true;
    displays->setDisplays({display});

    hostcore::HostSessionDependencies deps;
    deps.hostInfo = {"Studio", "Linux1,1", "Debian 12", "0.1"};
    deps.identity.fingerprint = protocol::DeviceFingerprint{Bytes(32, 0x11)};
    deps.listener = listener;
    deps.peerStore = peers;
    deps.codeIssuer = std::make_shared<testsupport::FakePairingCodeIssuer>();
    deps.injector = injector;
    deps.cursorMonitor = cursorMonitor;
    deps.textFocusMonitor = std::make_shared<testsupport::RecordingTextFocusMonitor>();
    deps.permissions = std::make_shared<testsupport::FakePermissionProvider>();
    deps.displays = displays;
    deps.wakeAssertion = std::make_shared<testsupport::RecordingWakeAssertion>();
    deps.scheduler = std::make_shared<hostcore::DispatchSessionScheduler>();
    deps.hostClock = std::make_shared<testsupport::FakeMonotonicClock>();
    deps.makePipeline = [&] {
        auto pipeline = std::make_shared<testsupport::FakeStreamPipeline>();
        std::lock_guard lock(pipelinesMutex);
        pipelines.push_back(pipeline);
        return pipeline;
    };
    deps.addressAnnouncer = std::make_shared<testsupport::RecordingAddressAnnouncer>();

    constexpr int sessionCount = 6;
    for (int i = 0; i < sessionCount; ++i) {
        security::PairedPeer peer;
        peer.publicKey = concurrentKey(static_cast<std::uint8_t>(i + 1));
        peer.fingerprint = protocol::DeviceFingerprint{security::sha256(peer.publicKey.rawRepresentation)};
        peer.name = "Phone " + std::to_string(i);
        peers->save(peer);
    }

    std::mutex publishedMutex;
    std::size_t publications = 0;
    auto controller = HostSessionController::make(
        std::move(deps), queue, std::make_shared<testsupport::FakeSettingsHostPreferences>(),
        [](std::string label) { return std::make_shared<platform::AsioSerialQueue>(std::move(label)); });
    controller->setSnapshotHandler([&](const hostcore::HostSessionSnapshot&) {
        std::lock_guard lock(publishedMutex);
        ++publications;
    });
    controller->start();
    queue->runSync([] {});   // the listener is started once start has run
    std::thread readiness([&] { listener->becomeReady(57890); });
    readiness.join();

    std::vector<std::shared_ptr<testsupport::FakeTransportSession>> transports;
    std::thread transportThread([&] {
        for (int i = 0; i < sessionCount; ++i) {
            auto transport = std::make_shared<testsupport::FakeTransportSession>(
                concurrentKey(static_cast<std::uint8_t>(i + 1)));
            transports.push_back(transport);
            transport->deliverState(transport::TransportState::established(true));
            listener->accept(transport);
            protocol::Hello hello;
            hello.protocolVersion = protocol::ProtocolVersion::current();
            hello.clientName = "Phone " + std::to_string(i);
            hello.capabilities.features = protocol::FeatureFlags(0x73);
            transport->deliverMessage(hello);
            for (int s = 0; s < 5; ++s) {
                transport->deliverStats(transport::TransportStats{});
            }
        }
    });
    std::thread mediaThread([&] {
        for (int round = 0; round < 200; ++round) {
            std::vector<std::shared_ptr<testsupport::FakeStreamPipeline>> current;
            {
                std::lock_guard lock(pipelinesMutex);
                current = pipelines;
            }
            for (const auto& pipeline : current) {
                if (const auto sink = pipeline->sink()) {
                    sink->sendVideoFrame(protocol::EncodedVideoFrame{});
                    sink->reportEvent(hostcore::StreamPipelineEvent::encoderReset(protocol::StreamLayer::base));
                }
            }
            cursorMonitor->deliver(hostcore::CursorUpdate::shapeAvailability(hostcore::CursorShapeAvailability::available));
            std::this_thread::yield();
        }
    });
    transportThread.join();
    mediaThread.join();
    for (const auto& transport : transports) {
        transport->deliverMessage(protocol::Goodbye{protocol::GoodbyeReason::normal, std::nullopt});
        transport->deliverState(transport::TransportState::closed(
            transport::TransportCloseReason::local(protocol::GoodbyeReason::normal)));
    }

    // Wait (bounded) until every session is gone and every pipeline stop has reported back.
    bool settled = false;
    for (int attempt = 0; attempt < 2000 && !settled; ++attempt) {
        queue->runSync([&] {
            settled = controller->sessionCount() == 0 && controller->stoppingPipelineCount() == 0;
        });
        if (!settled) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    EXPECT_TRUE(settled);
    queue->runSync([&] { controller->stop(); });

    // Every session but the last was replaced; each saw one HelloAck at most and was closed.
    for (const auto& transport : transports) {
        EXPECT_FALSE(transport->closes().empty());
    }
    for (const auto& pipeline : pipelines) {
        const auto calls = pipeline->calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back(), "stop");
    }
    std::lock_guard lock(publishedMutex);
    EXPECT_GT(publications, 0u);
}

} // namespace
} // namespace druvel::session::test
