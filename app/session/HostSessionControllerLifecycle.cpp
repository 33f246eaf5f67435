// Lifecycle and public operations of the controller: construction, start and stop, the listener's
// readiness, the event log and publication, peer removal, disconnect, finishing a session, and the
// display-change and permission-change bridges.

#include "app/session/ErrorText.h"
#include "app/session/HostSessionController.h"
#include "app/session/PeerText.h"
#include "discovery/BonjourTXT.h"
#include "platform/Hex.h"
#include "protocol/ProtocolVersion.h"
#include "security/Digests.h"

#include <algorithm>

namespace druvel::session {

using hostcore::HostListenerStatus;
using Phase = HostClientSession::Phase;

namespace {

std::string listeningEvent(std::uint16_t port) { return "開始在 UDP " + std::to_string(port) + " 監聽"; }

} // namespace

const protocol::FeatureFlags HostSessionController::hostFeatures =
    protocol::FeatureFlags::clientCursor | protocol::FeatureFlags::ltr | protocol::FeatureFlags::textInputFocus |
    protocol::FeatureFlags::detailLayer | protocol::FeatureFlags::hostAdvertised;
const protocol::FeatureFlags HostSessionController::clipboardFeatures =
    protocol::FeatureFlags::clipboardText | protocol::FeatureFlags::clipboardImage |
    protocol::FeatureFlags::clipboardJPEG;

std::shared_ptr<HostSessionController> HostSessionController::make(
    hostcore::HostSessionDependencies deps, std::shared_ptr<platform::SerialQueue> queue,
    std::shared_ptr<hostcore::SettingsHostPreferences> settings, ChainQueueFactory makeChainQueue) {
    return std::shared_ptr<HostSessionController>(
        new HostSessionController(std::move(deps), std::move(queue), std::move(settings), std::move(makeChainQueue)));
}

HostSessionController::HostSessionController(hostcore::HostSessionDependencies deps,
                                             std::shared_ptr<platform::SerialQueue> queue,
                                             std::shared_ptr<hostcore::SettingsHostPreferences> settings,
                                             ChainQueueFactory makeChainQueue)
    : queue_(std::move(queue)), deps_(std::move(deps)), settings_(std::move(settings)),
      makeChainQueue_(std::move(makeChainQueue)) {
    snapshot_.hostName = deps_.hostInfo.hostName;
    snapshot_.fingerprint = security::shortFingerprint(deps_.identity.fingerprint.bytes);
}

void HostSessionController::submit(std::function<void(HostSessionController&)> body) {
    queue_->post([self = shared_from_this(), body = std::move(body)] { body(*self); });
}

void HostSessionController::hop(const std::weak_ptr<HostSessionController>& weak,
                                std::function<void(HostSessionController&)> body) {
    const auto self = weak.lock();
    if (!self) {
        return;
    }
    self->queue_->post([weak, body = std::move(body)] {
        if (const auto controller = weak.lock()) {
            body(*controller);
        }
    });
}

void HostSessionController::setSnapshotHandler(SnapshotHandler handler) {
    submit([handler = std::move(handler)](HostSessionController& c) mutable {
        c.snapshotHandler_ = std::move(handler);
        if (c.snapshotHandler_) {
            c.publishSnapshot();
        }
    });
}

void HostSessionController::start() {
    submit([](HostSessionController& c) {
        if (c.started_) {
            return;
        }
        c.started_ = true;
        c.displays_ = c.deps_.displays->currentDisplays();
        c.deps_.injector->setDisplays(c.displays_);
        c.snapshot_.permissions = c.deps_.permissions->state();
        c.snapshot_.pairedPeers = c.deps_.peerStore->allPeers();
        c.snapshot_.listener = HostListenerStatus::starting();

        std::weak_ptr<HostSessionController> weak = c.weak_from_this();
        c.deps_.displays->setChangeHandler([weak] { hop(weak, [](HostSessionController& h) { h.scheduleDisplayRefresh(); }); });
        c.permissionToken_ = c.deps_.permissions->addObserver([weak](protocol::HostPermissionState state) {
            hop(weak, [state](HostSessionController& h) { h.handlePermissionsChanged(state); });
        });

        const auto advertisement = c.currentAdvertisement();
        try {
            c.deps_.listener->start(c.deps_.tuning.port, advertisement,
                                    [weak](std::shared_ptr<transport::TransportSession> transport) {
                                        if (const auto controller = weak.lock()) {
                                            controller->acceptSession(std::move(transport));
                                        }
                                    });
            c.awaitListenerReady();
            c.recordEvent(listeningEvent(c.deps_.tuning.port));
        } catch (...) {
            const std::string text = errorText(std::current_exception());
            c.snapshot_.listener = HostListenerStatus::failed(text);
            c.recordEvent("無法開始監聽：" + text);
        }
        c.publishSnapshot();
    });
}

protocol::BonjourAdvertisement HostSessionController::currentAdvertisement() {
    return discovery::BonjourTXT::makeAdvertisement(deps_.hostInfo.hostName, deps_.identity.fingerprint.bytes,
                                                    deps_.codeIssuer->hasActiveCode(),
                                                    protocol::ProtocolVersion::current());
}

void HostSessionController::awaitListenerReady() {
    std::weak_ptr<HostSessionController> weak = weak_from_this();
    deps_.listener->waitUntilReady([weak](std::optional<std::uint16_t> port, std::exception_ptr failure) {
        HostListenerStatus status = failure ? HostListenerStatus::failed(errorText(failure))
                                            : HostListenerStatus::listening(port.value_or(0));
        hop(weak, [status = std::move(status)](HostSessionController& c) { c.setListenerStatus(status); });
    });
}

void HostSessionController::setListenerStatus(HostListenerStatus status) {
    DRUVEL_ASSERT_ON_QUEUE(*queue_);
    if (!started_) {
        return;
    }
    snapshot_.listener = status;
    if (const auto* failed = std::get_if<HostListenerStatus::Failed>(&status.value)) {
        recordEvent("監聽失敗：" + failed->text);
    }
    publishSnapshot();
}

void HostSessionController::stop() {
    DRUVEL_ASSERT_ON_QUEUE(*queue_);
    if (!started_) {
        return;
    }
    started_ = false;
    const auto sessions = sessions_;
    for (const auto& session : sessions) {
        if (canReceiveGoodbye(session->phase)) {
            sendGoodbye(*session, protocol::GoodbyeReason::hostShuttingDown, std::nullopt);
        }
        teardown(*session);
        session->phase = Phase::closed;
        session->transport->close(protocol::GoodbyeReason::hostShuttingDown);
    }
    deps_.listener->stop();
    deps_.displays->setChangeHandler(nullptr);
    if (permissionToken_) {
        deps_.permissions->removeObserver(*permissionToken_);
        permissionToken_.reset();
    }
    for (auto* timer : {&pairingExpiryTimer_, &lockoutTimer_, &displayDebounce_}) {
        if (*timer) {
            (*timer)->cancel();
            timer->reset();
        }
    }
    deps_.codeIssuer->revoke();
    deps_.wakeAssertion->release();
    snapshot_.listener = HostListenerStatus::stopped();
    publishSnapshot();
}

void HostSessionController::reportProblem(std::string eventText, std::string logLine) {
    report(platform::LogLevel::error, std::move(eventText), std::move(logLine));
}

void HostSessionController::reportRecovery(std::string eventText, std::string logLine) {
    report(platform::LogLevel::info, std::move(eventText), std::move(logLine));
}

void HostSessionController::report(platform::LogLevel level, std::string eventText, std::string logLine) {
    submit([level, eventText = std::move(eventText), logLine = std::move(logLine)](HostSessionController& c) mutable {
        if (c.log_) {
            c.log_(level, logLine);
        }
        c.recordEvent(std::move(eventText));
        c.publishSnapshot();
    });
}

void HostSessionController::listenerBoundLate(std::uint16_t port) {
    submit([port](HostSessionController& c) {
        if (!c.started_) {
            return;
        }
        c.recordEvent(listeningEvent(port));
        c.setListenerStatus(HostListenerStatus::listening(port));
    });
}

void HostSessionController::recordEvent(std::string text) {
    DRUVEL_ASSERT_ON_QUEUE(*queue_);
    ++nextEventID_;
    if (log_) {
        log_(platform::LogLevel::info, text);
    }
    snapshot_.appendEvent(hostcore::HostDebugEvent{nextEventID_, platform::Date::now(), std::move(text)});
}

void HostSessionController::publishSnapshot() {
    DRUVEL_ASSERT_ON_QUEUE(*queue_);
    if (snapshotHandler_) {
        const hostcore::HostSessionSnapshot copy = snapshot_;
        snapshotHandler_(copy);
    }
}

HostClientSession* HostSessionController::findSession(const protocol::UUID& id) {
    const auto it = std::find_if(sessions_.begin(), sessions_.end(), [&](const auto& s) { return s->id == id; });
    return it == sessions_.end() ? nullptr : it->get();
}

HostClientSession* HostSessionController::activeSession() {
    return activeSessionID_ ? findSession(*activeSessionID_) : nullptr;
}

std::string HostSessionController::clientDisplayName(const HostClientSession& session) {
    if (session.hello && !session.hello->clientName.empty()) {
        return sanitizedPeerText(session.hello->clientName);
    }
    if (session.pairingClientName && !session.pairingClientName->empty()) {
        return sanitizedPeerText(*session.pairingClientName);
    }
    if (session.remoteKey) {
        if (const auto peer = deps_.peerStore->peer(session.remoteKey->rawRepresentation)) {
            return sanitizedPeerText(peer->name);
        }
    }
    return "iPhone";
}

bool HostSessionController::canReceiveGoodbye(Phase phase) {
    return phase == Phase::awaitingHello || phase == Phase::active || phase == Phase::closing;
}

void HostSessionController::sendGoodbye(HostClientSession& session, protocol::GoodbyeReason reason,
                                        std::optional<std::string> detail) {
    session.transport->send(protocol::SessionMessage{protocol::Goodbye{reason, std::move(detail)}});
}

void HostSessionController::removePairedPeer(protocol::StaticPublicKey key) {
    submit([key = std::move(key)](HostSessionController& c) {
        const auto stored = c.deps_.peerStore->peer(key.rawRepresentation);
        const std::string name = stored ? sanitizedPeerText(stored->name) : std::string("iPhone");
        try {
            c.deps_.peerStore->remove(key.rawRepresentation);
        } catch (...) {
            c.recordEvent("無法移除「" + name + "」：" + errorText(std::current_exception()));
            c.publishSnapshot();
            return;
        }
        c.recordEvent("已移除配對裝置「" + name + "」");
        const auto sessions = c.sessions_;
        for (const auto& session : sessions) {
            if (session->remoteKey == key &&
                (session->phase == Phase::awaitingHello || session->phase == Phase::active)) {
                c.sendGoodbye(*session, protocol::GoodbyeReason::notPaired, "電腦端已移除配對");
                c.teardown(*session);
                session->phase = Phase::closed;
                session->transport->close(protocol::GoodbyeReason::notPaired);
            }
        }
        c.snapshot_.pairedPeers = c.deps_.peerStore->allPeers();
        c.publishSnapshot();
    });
}

void HostSessionController::disconnect() {
    submit([](HostSessionController& c) {
        HostClientSession* session = c.activeSession();
        if (!session) {
            return;
        }
        c.recordEvent("已中斷與「" + c.clientDisplayName(*session) + "」的連線");
        if (canReceiveGoodbye(session->phase)) {
            c.sendGoodbye(*session, protocol::GoodbyeReason::normal, "電腦端已中斷連線");
        }
        c.teardown(*session);
        session->phase = Phase::closed;
        session->transport->close(protocol::GoodbyeReason::normal);
    });
}

void HostSessionController::finishSession(HostClientSession& session, std::optional<protocol::GoodbyeReason> reason,
                                          std::optional<std::string> detail, bool immediate) {
    DRUVEL_ASSERT_ON_QUEUE(*queue_);
    if (reason && canReceiveGoodbye(session.phase)) {
        sendGoodbye(session, *reason, std::move(detail));
    }
    teardown(session);
    const auto closeReason = reason.value_or(protocol::GoodbyeReason::normal);
    if (immediate) {
        session.phase = Phase::closed;
        session.transport->close(closeReason);
        return;
    }
    session.phase = Phase::closing;
    if (session.deferredClose) {
        session.deferredClose->cancel();
    }
    std::weak_ptr<HostSessionController> weak = weak_from_this();
    session.deferredClose = deps_.scheduler->schedule(
        deps_.tuning.closeAfterResultSeconds, *queue_, [weak, id = session.id, closeReason] {
            if (const auto c = weak.lock()) {
                c->finishDeferredClose(id, closeReason);
            }
        });
}

void HostSessionController::scheduleDisplayRefresh() {
    DRUVEL_ASSERT_ON_QUEUE(*queue_);
    if (displayDebounce_) {
        displayDebounce_->cancel();
    }
    std::weak_ptr<HostSessionController> weak = weak_from_this();
    displayDebounce_ = deps_.scheduler->schedule(deps_.tuning.displayChangeDebounceSeconds, *queue_, [weak] {
        if (const auto c = weak.lock()) {
            c->handleDisplaysChanged();
        }
    });
}

void HostSessionController::handlePermissionsChanged(protocol::HostPermissionState state) {
    DRUVEL_ASSERT_ON_QUEUE(*queue_);
    if (state == snapshot_.permissions) {
        return;
    }
    snapshot_.permissions = state;
    const auto mark = [&](protocol::HostPermissionState flag) { return state.contains(flag) ? "✓" : "✗"; };
    recordEvent(std::string("權限狀態：螢幕錄製") + mark(protocol::HostPermissionState::screenRecording) +
                "、模擬輸入" + mark(protocol::HostPermissionState::postEvents));
    HostClientSession* session = activeSession();
    if (session && session->phase == Phase::active) {
        session->transport->send(protocol::SessionMessage{protocol::PermissionStatus{state}});
        if (state.contains(protocol::HostPermissionState::screenRecording) &&
            session->pipelineStatus.is<hostcore::HostPipelineStatus::WaitingForScreenRecording>() &&
            session->activeDisplay) {
            recordEvent("已取得螢幕錄製權限，重新開始擷取");
            session->pipelineStatus = hostcore::HostPipelineStatus::starting();
            restartPipeline(*session, *session->activeDisplay);
        }
        refreshConnectionSnapshot();
    }
    publishSnapshot();
}

} // namespace druvel::session
