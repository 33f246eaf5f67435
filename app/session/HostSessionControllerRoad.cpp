// The connection road: a new transport session is registered under a fresh id, its transport
// states and messages are dispatched by the session's phase, its statistics feed the sent-frame
// rate, and its closed state removes it.

#include "app/session/HostSessionController.h"
#include "app/session/PeerText.h"
#include "security/Digests.h"

#include <algorithm>

namespace druvel::session {

using Phase = HostClientSession::Phase;

void HostTransportDelegateAdapter::didChangeState(const std::shared_ptr<transport::TransportSession>&,
                                                  const transport::TransportState& state) {
    if (const auto c = controller.lock()) {
        c->handleTransportState(sessionID, state);
    }
}

void HostTransportDelegateAdapter::didReceiveMessage(const std::shared_ptr<transport::TransportSession>&,
                                                     const protocol::SessionMessage& message) {
    if (const auto c = controller.lock()) {
        c->handleMessage(sessionID, message);
    }
}

void HostTransportDelegateAdapter::didUpdateStats(const std::shared_ptr<transport::TransportSession>&,
                                                  const transport::TransportStats& stats) {
    if (const auto c = controller.lock()) {
        c->handleStats(sessionID, stats);
    }
}

void HostSessionController::acceptSession(std::shared_ptr<transport::TransportSession> transport) {
    // On the transport queue: touch no controller state. The registration is posted before the
    // delegate is set, so it runs before any event the transport buffered.
    const protocol::UUID id = protocol::UUID::random();
    auto adapter = std::make_shared<HostTransportDelegateAdapter>(id, weak_from_this());
    queue_->post([weak = weak_from_this(), id, transport, adapter] {
        if (const auto c = weak.lock()) {
            c->registerSession(id, transport, adapter);
        }
    });
    transport->setDelegate(adapter, queue_);
}

void HostSessionController::registerSession(protocol::UUID id, std::shared_ptr<transport::TransportSession> transport,
                                            std::shared_ptr<HostTransportDelegateAdapter> adapter) {
    DRUVEL_ASSERT_ON_QUEUE(*queue_);
    if (!started_) {
        transport->close(protocol::GoodbyeReason::hostShuttingDown);
        return;
    }
    sessions_.push_back(
        std::make_shared<HostClientSession>(id, std::move(transport), std::move(adapter), platform::Date::now()));
}

void HostSessionController::handleTransportState(const protocol::UUID& id, const transport::TransportState& state) {
    DRUVEL_ASSERT_ON_QUEUE(*queue_);
    HostClientSession* session = findSession(id);
    if (!session) {
        return;
    }
    const bool isActive = activeSessionID_ == session->id;
    std::visit(
        [&](const auto& value) {
            using S = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<S, transport::TransportState::Established>) {
                const bool wasRecovering = session->isRecovering;
                session->isRecovering = false;
                if (session->phase == Phase::connecting) {
                    handleEstablished(*session, value.isPeerPaired);
                } else if (wasRecovering && isActive) {
                    recordEvent("「" + clientDisplayName(*session) + "」已恢復連線");
                    refreshConnectionSnapshot();
                    publishSnapshot();
                }
            } else if constexpr (std::is_same_v<S, transport::TransportState::Recovering>) {
                session->isRecovering = true;
                if (isActive) {
                    deps_.injector->releaseAll();
                    if (value.attempt <= 1) {
                        recordEvent("連線中斷，重新連線中…");
                    }
                    refreshConnectionSnapshot();
                    publishSnapshot();
                }
            } else if constexpr (std::is_same_v<S, transport::TransportState::Closed>) {
                handleClosed(*session, value.reason);
            }
        },
        state.value);
}

void HostSessionController::handleEstablished(HostClientSession& session, bool isPeerPaired) {
    if (isPeerPaired) {
        if (session.remoteKey && deps_.peerStore->isAuthorized(session.remoteKey->rawRepresentation)) {
            authenticate(session);
            return;
        }
        recordEvent("拒絕已移除配對的裝置");
        teardown(session);
        session.phase = Phase::closed;
        session.transport->close(protocol::GoodbyeReason::notPaired);
        return;
    }
    session.phase = Phase::pairing;
    std::weak_ptr<HostSessionController> weak = weak_from_this();
    session.pairingTimer = deps_.scheduler->schedule(deps_.tuning.pairingProtocolTimeoutSeconds, *queue_,
                                                     [weak, id = session.id] {
                                                         if (const auto c = weak.lock()) {
                                                             c->pairingTimedOut(id);
                                                         }
                                                     });
    recordEvent("未配對的裝置已連線，等待配對");
    updatePendingPairingCount();
    publishSnapshot();
}

void HostSessionController::handleMessage(const protocol::UUID& id, const protocol::SessionMessage& message) {
    DRUVEL_ASSERT_ON_QUEUE(*queue_);
    HostClientSession* session = findSession(id);
    if (!session) {
        return;
    }
    switch (session->phase) {
    case Phase::connecting:
    case Phase::pairing:
    case Phase::awaitingApproval:
        handlePairingMessage(*session, message);
        break;
    case Phase::awaitingHello:
        if (const auto* hello = std::get_if<protocol::Hello>(&message)) {
            handleHello(*session, *hello);
        } else if (const auto* goodbye = std::get_if<protocol::Goodbye>(&message)) {
            handleGoodbye(*session, goodbye->reason);
        }
        break;
    case Phase::active:
        handleActiveMessage(*session, message);
        break;
    case Phase::closing:
    case Phase::closed:
        break;
    }
}

void HostSessionController::handleStats(const protocol::UUID& id, const transport::TransportStats& stats) {
    DRUVEL_ASSERT_ON_QUEUE(*queue_);
    HostClientSession* session = findSession(id);
    if (!session) {
        return;
    }
    session->latestStats = stats;
    if (activeSessionID_ != session->id) {
        return;
    }
    if (session->sink) {
        const std::uint64_t now = deps_.hostClock->now();
        const std::uint64_t frames = session->sink->framesSent();
        if (session->fpsSample && now > session->fpsSample->time) {
            const double rate = static_cast<double>(frames - session->fpsSample->frames) * 1'000'000.0 /
                                static_cast<double>(now - session->fpsSample->time);
            session->sentFPS = session->sentFPS == 0 ? rate : 0.5 * rate + 0.5 * session->sentFPS;
        }
        session->fpsSample = HostClientSession::FPSSample{frames, now};
    }
    refreshConnectionSnapshot();
    publishSnapshot();
}

void HostSessionController::refreshConnectionSnapshot() {
    HostClientSession* session = activeSession();
    if (!session || (session->phase != Phase::awaitingHello && session->phase != Phase::active)) {
        snapshot_.connection.reset();
        return;
    }
    hostcore::ClientConnectionSnapshot connection;
    connection.sessionID = session->id;
    connection.clientName = clientDisplayName(*session);
    if (session->hello) {
        connection.deviceModel = sanitizedPeerText(session->hello->deviceModel);
        connection.systemVersion = sanitizedPeerText(session->hello->systemVersion);
    } else if (session->pairingDeviceModel) {
        connection.deviceModel = sanitizedPeerText(*session->pairingDeviceModel);
    }
    if (session->remoteKey) {
        connection.fingerprint = security::shortFingerprint(security::sha256(session->remoteKey->rawRepresentation));
    }
    connection.connectedAt = session->authenticatedAt.value_or(session->createdAt);
    if (session->isRecovering) {
        connection.phase = hostcore::ClientConnectionPhase::recovering(1);
    } else if (session->phase == Phase::active) {
        connection.phase = hostcore::ClientConnectionPhase::streaming();
    } else {
        connection.phase = hostcore::ClientConnectionPhase::authenticating();
    }
    connection.displays = session->displays;
    connection.activeDisplay = session->activeDisplay;
    connection.features = session->features;
    connection.cursorMode = session->cursorMode;
    connection.pipeline = session->pipelineStatus;
    connection.stats = session->latestStats;
    connection.sentFPS = session->sentFPS;
    snapshot_.connection = std::move(connection);
}

void HostSessionController::updatePendingPairingCount() {
    snapshot_.pendingPairingSessions = std::count_if(sessions_.begin(), sessions_.end(), [](const auto& s) {
        return s->phase == Phase::pairing || s->phase == Phase::awaitingApproval;
    });
}

void HostSessionController::handleClosed(HostClientSession& session, const transport::TransportCloseReason& reason) {
    const bool wasActive = activeSessionID_ == session.id;
    if ((session.phase == Phase::pairing || session.phase == Phase::awaitingApproval ||
         session.phase == Phase::closing) &&
        !session.pairingFinished && session.pairingCodeConsumed) {
        failPairing(session, reason == transport::TransportCloseReason::timeout()
                                 ? hostcore::PairingFailureReason::timedOut()
                                 : hostcore::PairingFailureReason::disconnected());
    }
    teardown(session);
    session.phase = Phase::closed;
    for (auto* timer : {&session.deferredClose, &session.pairingTimer}) {
        if (*timer) {
            (*timer)->cancel();
            timer->reset();
        }
    }
    const auto keepAlive = std::find_if(sessions_.begin(), sessions_.end(),
                                        [&](const auto& s) { return s.get() == &session; });
    std::shared_ptr<HostClientSession> removed = *keepAlive;
    sessions_.erase(keepAlive);
    if (wasActive) {
        recordEvent("連線結束（" + closeReasonText(reason) + "）");
    }
    updatePendingPairingCount();
    publishSnapshot();
}

} // namespace druvel::session
