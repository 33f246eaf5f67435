#pragma once

// The controller on virtual time with a recording fake of every service. The controller queue and
// the pipeline chains run on two separate executors, so a test decides when pipeline operations
// complete (runChains) independently of the controller's own work (run).

#include "app/session/HostSessionController.h"
#include "hostcore/DispatchSessionScheduler.h"
#include "security/DefaultPairingCodeIssuer.h"
#include "security/DefaultPairingFactory.h"
#include "security/Digests.h"
#include "security/SystemSecureRandomSource.h"
#include "security/InMemoryPairedPeerStore.h"
#include "tests/support/CallLog.h"
#include "tests/support/FakeHostServices.h"
#include "tests/support/FakeSettingsHostPreferences.h"
#include "tests/support/FakeTransportListener.h"
#include "tests/support/FakeTransportSession.h"
#include "tests/support/ManualExecutor.h"
#include "tests/support/RecordingAddressAnnouncer.h"
#include "tests/support/RecordingClipboardHostService.h"
#include "tests/support/RecordingCursorMonitor.h"
#include "tests/support/RecordingInputInjector.h"
#include "tests/support/RecordingTextFocusMonitor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace druvel::session::test {

using Phase = HostClientSession::Phase;

inline protocol::StaticPublicKey keyOf(std::uint8_t seed) {
    return protocol::StaticPublicKey{Bytes(32, seed)};
}

inline security::PairedPeer peerOf(std::uint8_t seed, std::string name) {
    security::PairedPeer peer;
    peer.publicKey = keyOf(seed);
    peer.fingerprint = protocol::DeviceFingerprint{security::sha256(peer.publicKey.rawRepresentation)};
    peer.name = std::move(name);
    return peer;
}

inline protocol::DisplayInfo displayOf(std::uint32_t id, bool isMain, std::uint8_t uuidSeed) {
    protocol::DisplayInfo display;
    display.id = protocol::DisplayID{id};
    display.uuid.bytes.fill(uuidSeed);
    display.name = "Display " + std::to_string(id);
    display.isMain = isMain;
    return display;
}

inline protocol::Hello helloOf(std::string name, std::uint32_t features = 0x73, std::uint16_t major = 1,
                               std::uint16_t minor = 4) {
    protocol::Hello hello;
    hello.protocolVersion = protocol::ProtocolVersion{major, minor};
    hello.clientName = std::move(name);
    hello.deviceModel = "iPhone15,2";
    hello.systemVersion = "17.4";
    hello.appVersion = "1.0";
    hello.capabilities.features = protocol::FeatureFlags(features);
    return hello;
}

template <typename T>
std::vector<T> messagesOf(const testsupport::FakeTransportSession& transport) {
    std::vector<T> found;
    for (const auto& message : transport.sent()) {
        if (const auto* m = std::get_if<T>(&message)) {
            found.push_back(*m);
        }
    }
    return found;
}

// Decorators that add the calls the Hello order is checked on to the shared log.
class LoggingInjector final : public hostcore::InputInjecting {
public:
    LoggingInjector(std::shared_ptr<hostcore::InputInjecting> inner, std::shared_ptr<testsupport::CallLog> log)
        : inner_(std::move(inner)), log_(std::move(log)) {}
    void inject(const protocol::InputEvent& event) override { inner_->inject(event); }
    void releaseAll() override {
        log_->add("injector.releaseAll");
        inner_->releaseAll();
    }
    void reset() override {
        log_->add("injector.reset");
        inner_->reset();
    }
    protocol::InputSequence lastApplied() const override { return inner_->lastApplied(); }
    void setDisplays(const std::vector<protocol::DisplayInfo>& displays) override {
        log_->add("injector.setDisplays");
        inner_->setDisplays(displays);
    }

private:
    std::shared_ptr<hostcore::InputInjecting> inner_;
    std::shared_ptr<testsupport::CallLog> log_;
};

class LoggingCursorMonitor final : public hostcore::CursorMonitoring {
public:
    LoggingCursorMonitor(std::shared_ptr<hostcore::CursorMonitoring> inner, std::shared_ptr<testsupport::CallLog> log)
        : inner_(std::move(inner)), log_(std::move(log)) {}
    void start(const protocol::DisplayInfo& display, std::function<protocol::InputSequence()> lastApplied,
               std::function<void(const hostcore::CursorUpdate&)> onUpdate) override {
        log_->add("cursor.start");
        inner_->start(display, std::move(lastApplied), std::move(onUpdate));
    }
    void updateDisplay(const protocol::DisplayInfo& display) override { inner_->updateDisplay(display); }
    void stop() override {
        log_->add("cursor.stop");
        inner_->stop();
    }

private:
    std::shared_ptr<hostcore::CursorMonitoring> inner_;
    std::shared_ptr<testsupport::CallLog> log_;
};

class LoggingTextFocusMonitor final : public hostcore::TextFocusMonitoring {
public:
    LoggingTextFocusMonitor(std::shared_ptr<hostcore::TextFocusMonitoring> inner,
                            std::shared_ptr<testsupport::CallLog> log)
        : inner_(std::move(inner)), log_(std::move(log)) {}
    void start(const protocol::DisplayInfo& display,
               std::function<void(const protocol::TextInputFocus&)> onUpdate) override {
        log_->add("textFocus.start");
        inner_->start(display, std::move(onUpdate));
    }
    void updateDisplay(const protocol::DisplayInfo& display) override { inner_->updateDisplay(display); }
    void stop() override {
        log_->add("textFocus.stop");
        inner_->stop();
    }

private:
    std::shared_ptr<hostcore::TextFocusMonitoring> inner_;
    std::shared_ptr<testsupport::CallLog> log_;
};

class LoggingClipboard final : public hostcore::ClipboardHostService {
public:
    LoggingClipboard(std::shared_ptr<hostcore::ClipboardHostService> inner, std::shared_ptr<testsupport::CallLog> log)
        : inner_(std::move(inner)), log_(std::move(log)) {}
    std::shared_ptr<hostcore::ClipboardSyncing> makeSync(protocol::FeatureFlags features,
                                                         hostcore::ClipboardSessionLinks links) override {
        log_->add("clipboard.makeSync");
        return inner_->makeSync(features, std::move(links));
    }

private:
    std::shared_ptr<hostcore::ClipboardHostService> inner_;
    std::shared_ptr<testsupport::CallLog> log_;
};

class LoggingPeerStore final : public security::PairedPeerStore {
public:
    LoggingPeerStore(std::shared_ptr<security::PairedPeerStore> inner, std::shared_ptr<testsupport::CallLog> log)
        : inner_(std::move(inner)), log_(std::move(log)) {}
    bool isAuthorized(ByteView key) override { return inner_->isAuthorized(key); }
    std::vector<security::PairedPeer> allPeers() override { return inner_->allPeers(); }
    std::optional<security::PairedPeer> peer(ByteView key) override { return inner_->peer(key); }
    void save(const security::PairedPeer& peer) override {
        log_->add("peers.save");
        inner_->save(peer);
    }
    void remove(ByteView key) override {
        log_->add("peers.remove");
        inner_->remove(key);
    }

private:
    std::shared_ptr<security::PairedPeerStore> inner_;
    std::shared_ptr<testsupport::CallLog> log_;
};

class ControllerHarness : public ::testing::Test {
protected:
    // With `realPairing` the controller gets the real code issuer (120 s window, 300 s lockout,
    // 5 failures) on the executor's virtual clock instead of the inert fake.
    explicit ControllerHarness(bool realPairing = false) : realPairing_(realPairing) { build(); }

    void build(bool withClipboard = true) {
        hostcore::HostSessionDependencies deps;
        deps.hostInfo = {"Studio", "Linux1,1", "Debian 12", "0.1"};
        deps.identity.publicKey = keyOf(0xAA);
        deps.identity.fingerprint = protocol::DeviceFingerprint{Bytes{0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02}};
        deps.listener = listener;
        deps.peerStore = std::make_shared<LoggingPeerStore>(peerStore, log);
        if (realPairing_) {
            deps.codeIssuer = pairingIssuer;
        } else {
            deps.codeIssuer = codeIssuer;
        }
        deps.pairingFactory = pairingFactory;
        deps.injector = std::make_shared<LoggingInjector>(injector, log);
        deps.cursorMonitor = std::make_shared<LoggingCursorMonitor>(cursorMonitor, log);
        deps.textFocusMonitor = std::make_shared<LoggingTextFocusMonitor>(textFocusMonitor, log);
        deps.permissions = permissions;
        deps.displays = displayProvider;
        deps.wakeAssertion = wake;
        deps.scheduler = std::make_shared<hostcore::DispatchSessionScheduler>();
        deps.hostClock = hostClock ? hostClock : executor.clock();
        deps.makePipeline = [this]() -> std::shared_ptr<hostcore::HostStreamPipeline> {
            if (makePipeline) {
                return makePipeline();
            }
            auto pipeline = std::make_shared<testsupport::FakeStreamPipeline>(log);
            pipelines.push_back(pipeline);
            return pipeline;
        };
        if (withClipboard) {
            deps.clipboard = std::make_shared<LoggingClipboard>(clipboard, log);
        }
        deps.addressAnnouncer = announcer;
        displayProvider->setDisplays({displayOf(7, true, 0x70), displayOf(8, false, 0x80)});
        controller = HostSessionController::make(std::move(deps), queue, settings, [this](std::string label) {
            return chainExecutor.makeQueue(std::move(label));
        });
        controller->setLog([this](platform::LogLevel level, const std::string& line) {
            logLines.push_back((level == platform::LogLevel::error ? "error: " : "") + line);
        });
        controller->setSnapshotHandler([this](const hostcore::HostSessionSnapshot& s) { published.push_back(s); });
        run();
    }

    void run() {
        for (int i = 0; i < 8; ++i) {
            executor.runUntilIdle();
        }
    }
    void runChains() {
        chainExecutor.runUntilIdle();
        run();
    }
    void startListening() {
        controller->start();
        run();
        listener->becomeReady(57890);
        run();
    }
    void stopController() {
        queue->runSync([&] { controller->stop(); });
        run();
    }

    // A connection handed over by the listener; with `paired` the peer is stored first.
    std::shared_ptr<testsupport::FakeTransportSession> connect(std::uint8_t seed, bool paired = true,
                                                               std::string name = "Anna") {
        if (paired) {
            peerStore->save(peerOf(seed, std::move(name)));
        }
        auto transport = std::make_shared<testsupport::FakeTransportSession>(keyOf(seed), log);
        listener->accept(transport);
        run();
        return transport;
    }
    std::shared_ptr<testsupport::FakeTransportSession> authenticate(std::uint8_t seed, std::string name = "Anna") {
        auto transport = connect(seed, true, std::move(name));
        transport->deliverState(transport::TransportState::established(true));
        run();
        return transport;
    }
    std::shared_ptr<testsupport::FakeTransportSession> activate(std::uint8_t seed,
                                                                protocol::Hello hello = helloOf("Anna")) {
        auto transport = authenticate(seed, hello.clientName);
        transport->deliverMessage(hello);
        run();
        return transport;
    }

    std::vector<std::string> eventTexts() const {
        std::vector<std::string> texts;
        for (const auto& event : snapshot().events) {
            texts.push_back(event.text);
        }
        return texts;
    }
    bool hasEvent(const std::string& text) const {
        const auto texts = eventTexts();
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }
    const hostcore::HostSessionSnapshot& snapshot() const { return controller->snapshot(); }

    bool realPairing_ = false;
    testsupport::ManualExecutor executor;
    testsupport::ManualExecutor chainExecutor;
    std::shared_ptr<platform::SerialQueue> queue = executor.makeQueue("druvel.session");
    std::shared_ptr<testsupport::CallLog> log = std::make_shared<testsupport::CallLog>();
    std::shared_ptr<testsupport::FakeTransportListener> listener = std::make_shared<testsupport::FakeTransportListener>();
    std::shared_ptr<security::InMemoryPairedPeerStore> peerStore = std::make_shared<security::InMemoryPairedPeerStore>();
    std::shared_ptr<testsupport::FakePairingCodeIssuer> codeIssuer = std::make_shared<testsupport::FakePairingCodeIssuer>();
    std::shared_ptr<security::SecureRandomSource> random = std::make_shared<security::SystemSecureRandomSource>();
    std::shared_ptr<security::DefaultPairingCodeIssuer> pairingIssuer =
        std::make_shared<security::DefaultPairingCodeIssuer>(executor.clock(), random, 120, 300, 5);
    std::shared_ptr<security::PairingFactory> pairingFactory =
        std::make_shared<security::DefaultPairingFactory>(random, [] { return platform::Date::now(); });
    std::shared_ptr<testsupport::RecordingInputInjector> injector = std::make_shared<testsupport::RecordingInputInjector>();
    std::shared_ptr<testsupport::RecordingCursorMonitor> cursorMonitor =
        std::make_shared<testsupport::RecordingCursorMonitor>();
    std::shared_ptr<testsupport::RecordingTextFocusMonitor> textFocusMonitor =
        std::make_shared<testsupport::RecordingTextFocusMonitor>();
    std::shared_ptr<testsupport::FakePermissionProvider> permissions =
        std::make_shared<testsupport::FakePermissionProvider>();
    std::shared_ptr<testsupport::FakeDisplayProvider> displayProvider =
        std::make_shared<testsupport::FakeDisplayProvider>();
    std::shared_ptr<testsupport::RecordingWakeAssertion> wake = std::make_shared<testsupport::RecordingWakeAssertion>(log);
    std::shared_ptr<testsupport::RecordingClipboardHostService> clipboard =
        std::make_shared<testsupport::RecordingClipboardHostService>();
    std::shared_ptr<testsupport::RecordingAddressAnnouncer> announcer =
        std::make_shared<testsupport::RecordingAddressAnnouncer>();
    std::shared_ptr<testsupport::FakeSettingsHostPreferences> settings =
        std::make_shared<testsupport::FakeSettingsHostPreferences>();
    std::vector<std::shared_ptr<testsupport::FakeStreamPipeline>> pipelines;
    // When set before build: the controller's clock, and the pipelines it gets instead of fakes.
    std::shared_ptr<protocol::MonotonicClock> hostClock;
    std::function<std::shared_ptr<hostcore::HostStreamPipeline>()> makePipeline;
    std::shared_ptr<HostSessionController> controller;
    std::vector<hostcore::HostSessionSnapshot> published;
    // The controller's log lines, "error: " in front of errors.
    std::vector<std::string> logLines;
};

} // namespace druvel::session::test
