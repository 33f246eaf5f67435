// The pairing exchange of a device that is not paired yet: its pairingBegin consumes the shown
// code, the host pairing state machine runs the commit and reveal rounds, the person at the host
// approves the device within a deadline, and the approved device is saved and authenticated on the
// same connection. Every other ending is a pairing failure, counted against the code issuer when a
// code was consumed; the connection then closes a second later. The code never reaches an event
// line or a log line.

#include "app/session/ErrorText.h"
#include "app/session/HostSessionController.h"
#include "app/session/PeerText.h"
#include "platform/Hex.h"

namespace druvel::session {

using Phase = HostClientSession::Phase;
using hostcore::PairingAttemptStatus;
using hostcore::PairingFailureReason;

namespace {

bool isPairingMessage(const protocol::SessionMessage& message) {
    return std::holds_alternative<protocol::PairingBegin>(message) ||
           std::holds_alternative<protocol::PairingCommit>(message) ||
           std::holds_alternative<protocol::PairingReveal>(message) ||
           std::holds_alternative<protocol::PairingResult>(message);
}

void cancelTimer(std::shared_ptr<hostcore::SessionCancellable>& timer) {
    if (timer) {
        timer->cancel();
        timer.reset();
    }
}

} // namespace

void HostSessionController::resolveApproval(protocol::UUID approvalID, bool allow) {
    submit([approvalID, allow](HostSessionController& c) { c.handleApprovalDecision(approvalID, allow, false); });
}

void HostSessionController::sendPairingOutcome(HostClientSession& session, protocol::PairingOutcome outcome) {
    session.transport->send(protocol::SessionMessage{protocol::PairingResult{outcome, std::nullopt}});
}

void HostSessionController::handlePairingMessage(HostClientSession& session, const protocol::SessionMessage& message) {
    DRUVEL_ASSERT_ON_QUEUE(*queue_);
    if (const auto* goodbye = std::get_if<protocol::Goodbye>(&message)) {
        recordEvent("配對中的裝置中斷連線（" + goodbyeText(goodbye->reason) + "）");
        if (!session.pairingFinished && session.pairingCodeConsumed) {
            failPairing(session, PairingFailureReason::disconnected());
        }
        teardown(session);
        session.phase = Phase::closed;
        session.transport->close(protocol::GoodbyeReason::normal);
        publishSnapshot();
        return;
    }
    if (session.phase == Phase::connecting || !isPairingMessage(message) || session.pairingFinished) {
        return;
    }
    if (session.phase == Phase::awaitingApproval) {
        // The state machine is not driven while the person at the host decides; only the device
        // giving up counts.
        const auto* result = std::get_if<protocol::PairingResult>(&message);
        if (result && result->outcome != protocol::PairingOutcome::success) {
            failPairing(session, PairingFailureReason::disconnected());
            finishSession(session, std::nullopt, std::nullopt, false);
            publishSnapshot();
        }
        return;
    }
    if (session.phase != Phase::pairing) {
        return;
    }
    if (!session.pairingMachine) {
        const auto* begin = std::get_if<protocol::PairingBegin>(&message);
        if (!begin) {
            return;
        }
        beginPairing(session, begin->clientName, begin->deviceModel);
        if (!session.pairingMachine) {
            return;
        }
    }
    security::PairingStep step;
    try {
        step = session.pairingMachine->handle(message);
    } catch (...) {
        sendPairingOutcome(session, protocol::PairingOutcome::codeMismatch);
        failPairing(session, PairingFailureReason::codeMismatch());
        finishSession(session, std::nullopt, std::nullopt, false);
        publishSnapshot();
        return;
    }
    if (auto* send = std::get_if<security::PairingStep::Send>(&step.value)) {
        for (const auto& out : send->messages) {
            session.transport->send(out);
        }
    } else if (auto* completed = std::get_if<security::PairingStep::Completed>(&step.value)) {
        requestApproval(session, std::move(completed->peer), std::move(completed->finalMessages));
    } else if (auto* failed = std::get_if<security::PairingStep::Failed>(&step.value)) {
        for (const auto& out : failed->finalMessages) {
            session.transport->send(out);
        }
        recordEvent("配對失敗：" + (failed->outcome == protocol::PairingOutcome::codeMismatch
                                         ? std::string("配對碼不符或連線遭攔截")
                                         : std::string(protocol::caseName(failed->outcome))));
        failPairing(session, PairingFailureReason::codeMismatch());
        finishSession(session, std::nullopt, std::nullopt, false);
        publishSnapshot();
    }
}

void HostSessionController::beginPairing(HostClientSession& session, const std::string& clientName,
                                         const std::string& deviceModel) {
    DRUVEL_ASSERT_ON_QUEUE(*queue_);
    session.pairingClientName = clientName;
    session.pairingDeviceModel = deviceModel;
    const std::string shownName = sanitizedPeerText(clientName);
    const auto code = deps_.codeIssuer->consume();
    if (!code) {
        const bool lockedOut = deps_.codeIssuer->isLockedOut();
        sendPairingOutcome(session, lockedOut ? protocol::PairingOutcome::lockedOut
                                              : protocol::PairingOutcome::notInPairingMode);
        session.pairingFinished = true;
        recordEvent("「" + shownName + "」要求配對，但" + (lockedOut ? "配對已暫時鎖定" : "這台電腦目前不在配對模式"));
        finishSession(session, std::nullopt, std::nullopt, false);
        publishSnapshot();
        return;
    }
    session.pairingCodeConsumed = true;
    cancelTimer(pairingExpiryTimer_);
    snapshot_.pairing.code.reset();
    snapshot_.pairing.expiresAt.reset();
    snapshot_.pairing.attempt = PairingAttemptStatus::inProgress(shownName);
    refreshAdvertisement();

    const auto handshakeHash = session.transport->handshakeHash();
    if (!handshakeHash || !session.remoteKey) {
        sendPairingOutcome(session, protocol::PairingOutcome::cancelled);
        failPairing(session, PairingFailureReason::disconnected());
        finishSession(session, std::nullopt, std::nullopt, false);
        publishSnapshot();
        return;
    }
    std::shared_ptr<security::PairingStateMachine> machine;
    try {
        machine = deps_.pairingFactory->makeHost(*code, *handshakeHash, deps_.identity.publicKey, *session.remoteKey,
                                                 deps_.hostInfo.hostName);
        (void)machine->begin();
    } catch (...) {
        sendPairingOutcome(session, protocol::PairingOutcome::cancelled);
        failPairing(session, PairingFailureReason::codeMismatch());
        finishSession(session, std::nullopt, std::nullopt, false);
        publishSnapshot();
        return;
    }
    session.pairingMachine = std::move(machine);
    // Only now is this a pairing session to the transport, which keeps it over other unpaired ones
    // when it needs room; a pairing message that was ignored above marks nothing.
    session.transport->markPairingBegun();
    recordEvent("「" + shownName + "」（" + sanitizedPeerText(deviceModel) + "）開始配對");
    publishSnapshot();
}

void HostSessionController::requestApproval(HostClientSession& session, security::PairedPeer peer,
                                            std::vector<protocol::SessionMessage> finalMessages) {
    DRUVEL_ASSERT_ON_QUEUE(*queue_);
    session.phase = Phase::awaitingApproval;
    cancelTimer(session.pairingTimer);

    hostcore::PairingApprovalRequest request;
    request.id = protocol::UUID::random();
    // The device's own name, else the one it announced; a device that gave neither is shown as
    // "iPhone" rather than as an empty name. The name reaches the prompt and the event log, so it
    // is sanitized.
    std::string name = !peer.name.empty() ? sanitizedPeerText(peer.name) : std::string();
    if (name.empty() && session.pairingClientName) {
        name = sanitizedPeerText(*session.pairingClientName);
    }
    request.clientName = name.empty() ? std::string("iPhone") : name;
    request.deviceModel = sanitizedPeerText(session.pairingDeviceModel.value_or(""));
    const ByteView fingerprint{peer.fingerprint.bytes};
    request.fingerprint = platform::hexEncode(fingerprint.first(std::min<std::size_t>(4, fingerprint.size())));
    request.deadline = platform::Date{platform::Date::now().sinceReferenceDate + deps_.tuning.approvalTimeoutSeconds};

    std::weak_ptr<HostSessionController> weak = weak_from_this();
    auto timer = deps_.scheduler->schedule(deps_.tuning.approvalTimeoutSeconds, *queue_, [weak, id = request.id] {
        if (const auto c = weak.lock()) {
            c->handleApprovalDecision(id, false, true);
        }
    });
    session.pendingApproval = HostClientSession::PendingApproval{request, std::move(peer), std::move(finalMessages),
                                                                 std::move(timer)};
    snapshot_.approval = request;
    snapshot_.pairing.attempt = PairingAttemptStatus::awaitingApproval(request.clientName);
    recordEvent("配對碼驗證完成，等待在這台電腦上允許「" + request.clientName + "」");
    updatePendingPairingCount();
    publishSnapshot();
}

void HostSessionController::handleApprovalDecision(const protocol::UUID& requestID, bool allow, bool timedOut) {
    DRUVEL_ASSERT_ON_QUEUE(*queue_);
    const auto it = std::find_if(sessions_.begin(), sessions_.end(), [&](const auto& s) {
        return s->pendingApproval && s->pendingApproval->request.id == requestID;
    });
    if (it == sessions_.end() || (*it)->phase != Phase::awaitingApproval) {
        return;
    }
    const std::shared_ptr<HostClientSession> keep = *it;
    HostClientSession& session = *keep;
    HostClientSession::PendingApproval pending = std::move(*session.pendingApproval);
    session.pendingApproval.reset();
    cancelTimer(pending.timer);
    if (snapshot_.approval && snapshot_.approval->id == requestID) {
        snapshot_.approval.reset();
    }
    const std::string& name = pending.request.clientName;

    if (!allow) {
        sendPairingOutcome(session, protocol::PairingOutcome::cancelled);
        recordEvent(timedOut ? "未在 60 秒內允許，已拒絕「" + name + "」" : "已拒絕「" + name + "」配對");
        failPairing(session, timedOut ? PairingFailureReason::timedOut() : PairingFailureReason::denied());
        finishSession(session, std::nullopt, std::nullopt, false);
        publishSnapshot();
        return;
    }
    try {
        deps_.peerStore->save(pending.peer);
    } catch (...) {
        const std::string text = errorText(std::current_exception());
        sendPairingOutcome(session, protocol::PairingOutcome::cancelled);
        recordEvent("無法儲存配對資料：" + text);
        failPairing(session, PairingFailureReason::saveFailed(text));
        finishSession(session, std::nullopt, std::nullopt, false);
        publishSnapshot();
        return;
    }
    deps_.codeIssuer->reset();
    session.pairingFinished = true;
    session.transport->markPeerPaired();
    for (const auto& out : pending.finalMessages) {
        session.transport->send(out);
    }
    snapshot_.pairedPeers = deps_.peerStore->allPeers();
    snapshot_.pairing.attempt = PairingAttemptStatus::succeeded(name);
    snapshot_.pairing.lastFailure.reset();
    snapshot_.pairing.code.reset();
    snapshot_.pairing.expiresAt.reset();
    cancelTimer(pairingExpiryTimer_);
    refreshAdvertisement();
    recordEvent("已與「" + name + "」完成配對");
    authenticate(session);
}

void HostSessionController::pairingTimedOut(const protocol::UUID& id) {
    DRUVEL_ASSERT_ON_QUEUE(*queue_);
    HostClientSession* session = findSession(id);
    if (!session || session->phase != Phase::pairing || session->pairingFinished) {
        return;
    }
    recordEvent("配對逾時");
    if (session->pairingCodeConsumed) {
        sendPairingOutcome(*session, protocol::PairingOutcome::cancelled);
        failPairing(*session, PairingFailureReason::timedOut());
    } else {
        session->pairingFinished = true;
    }
    finishSession(*session, std::nullopt, std::nullopt, false);
    publishSnapshot();
}

void HostSessionController::failPairing(HostClientSession& session, PairingFailureReason reason) {
    DRUVEL_ASSERT_ON_QUEUE(*queue_);
    if (session.pairingFinished) {
        return;
    }
    session.pairingFinished = true;
    cancelTimer(session.pairingTimer);
    if (session.pendingApproval) {
        cancelTimer(session.pendingApproval->timer);
        if (snapshot_.approval && snapshot_.approval->id == session.pendingApproval->request.id) {
            snapshot_.approval.reset();
        }
        session.pendingApproval.reset();
    }
    if (!session.pairingCodeConsumed) {
        return;
    }
    deps_.codeIssuer->recordFailure();
    std::optional<std::string> name;
    if (session.pairingClientName) {
        name = sanitizedPeerText(*session.pairingClientName);
    }
    snapshot_.pairing.attempt = PairingAttemptStatus::failed(name, reason);
    snapshot_.pairing.lastFailure = reason;
    if (deps_.codeIssuer->isLockedOut()) {
        startLockout();
    } else if (snapshot_.pairing.isOpen) {
        const auto failed = snapshot_.pairing.attempt;
        issuePairingCode();
        snapshot_.pairing.attempt = failed;
    }
    refreshAdvertisement();
    updatePendingPairingCount();
}

} // namespace druvel::session
