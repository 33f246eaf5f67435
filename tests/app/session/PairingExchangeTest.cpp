#include "app/session/PeerText.h"
#include "platform/Hex.h"
#include "tests/app/session/ControllerHarness.h"

#include <cstdio>

namespace druvel::session::test {
namespace {

using hostcore::PairingAttemptStatus;
using hostcore::PairingFailureReason;
using protocol::PairingOutcome;
using transport::TransportState;

constexpr std::uint64_t second = 1'000'000;
const Bytes handshakeHash(32, 0x42);

// A device that pairs through the real host and client pairing machines, with the real code
// issuer on virtual time.
class PairingExchange : public ControllerHarness {
protected:
    PairingExchange() : ControllerHarness(true) { startListening(); }

    void openWindow() {
        controller->openPairingWindow();
        run();
    }
    // An unpaired device whose encrypted session is established.
    std::shared_ptr<testsupport::FakeTransportSession> unpaired(std::uint8_t seed) {
        auto transport = connect(seed, false);
        transport->setHandshakeHash(handshakeHash);
        transport->deliverState(TransportState::established(false));
        run();
        return transport;
    }
    std::unique_ptr<security::PairingStateMachine> client(std::uint8_t seed, security::PairingCode code,
                                                          std::string name = "Anna") {
        return pairingFactory->makeClient(code, handshakeHash, keyOf(seed), keyOf(0xAA), std::move(name),
                                          "iPhone15,2");
    }
    security::PairingCode shownCode() const { return snapshot().pairing.code.value(); }
    static security::PairingCode wrong(security::PairingCode code) {
        return security::PairingCode{(code.value + 1) % 1'000'000};
    }

    // Runs the exchange until the host stops answering or the device ends; returns the device's
    // last step.
    security::PairingStep exchange(testsupport::FakeTransportSession& transport,
                                   security::PairingStateMachine& device) {
        security::PairingStep step = device.begin();
        std::vector<protocol::SessionMessage> outgoing = std::get<security::PairingStep::Send>(step.value).messages;
        std::size_t seen = transport.sent().size();
        while (!outgoing.empty()) {
            for (const auto& message : outgoing) {
                transport.deliverMessage(message);
            }
            run();
            outgoing.clear();
            const auto sent = transport.sent();
            for (; seen < sent.size(); ++seen) {
                step = device.handle(sent[seen]);
                const auto* send = std::get_if<security::PairingStep::Send>(&step.value);
                if (!send) {
                    // A device that gives up tells the host so.
                    if (const auto* failed = std::get_if<security::PairingStep::Failed>(&step.value)) {
                        for (const auto& message : failed->finalMessages) {
                            transport.deliverMessage(message);
                        }
                        run();
                    }
                    return step;
                }
                outgoing.insert(outgoing.end(), send->messages.begin(), send->messages.end());
            }
        }
        return step;
    }
    // Paired up to the approval with the shown code.
    std::shared_ptr<testsupport::FakeTransportSession> awaitingApproval(std::uint8_t seed, std::string name = "Anna") {
        auto transport = unpaired(seed);
        auto device = client(seed, shownCode(), std::move(name));
        exchange(*transport, *device);
        devices.push_back(std::move(device));
        return transport;
    }
    std::vector<PairingOutcome> results(const testsupport::FakeTransportSession& transport) const {
        std::vector<PairingOutcome> outcomes;
        for (const auto& result : messagesOf<protocol::PairingResult>(transport)) {
            outcomes.push_back(result.outcome);
        }
        return outcomes;
    }
    void expectCodeNeverLogged(const security::PairingCode& code) const {
        char digits[8];
        std::snprintf(digits, sizeof digits, "%06u", static_cast<unsigned>(code.value));
        for (const auto& text : eventTexts()) {
            EXPECT_EQ(text.find(digits), std::string::npos) << text;
        }
    }
    // Closed with `normal` exactly 1 s after now, not before.
    void expectClosedAfterOneSecond(const testsupport::FakeTransportSession& transport) {
        EXPECT_TRUE(transport.closes().empty());
        executor.advance(second - 1);
        run();
        EXPECT_TRUE(transport.closes().empty());
        executor.advance(1);
        run();
        EXPECT_EQ(transport.closes(), std::vector{protocol::GoodbyeReason::normal});
    }

    std::vector<std::unique_ptr<security::PairingStateMachine>> devices;
};

TEST_F(PairingExchange, ABeginWithoutAnOpenWindowIsRefused) {
    const auto transport = unpaired(1);
    const auto before = snapshot().pairing;
    transport->deliverMessage(protocol::PairingBegin{"Anna", "iPhone15,2"});
    run();
    EXPECT_EQ(results(*transport), std::vector{PairingOutcome::notInPairingMode});
    EXPECT_EQ(eventTexts().back(), "「Anna」要求配對，但這台電腦目前不在配對模式");
    EXPECT_EQ(snapshot().pairing, before);
    EXPECT_EQ(transport->pairingBegunMarks(), 0); // a refused begin is no pairing to the transport
    expectClosedAfterOneSecond(*transport);
}

TEST_F(PairingExchange, ABeginDuringALockoutIsRefusedWithoutExtendingIt) {
    for (int i = 0; i < 5; ++i) {
        pairingIssuer->recordFailure();
    }
    openWindow();
    const auto lockedUntil = snapshot().pairing.lockedOutUntil;
    executor.advance(10 * second);
    run();
    const auto transport = unpaired(1);
    transport->deliverMessage(protocol::PairingBegin{"Anna", "iPhone15,2"});
    run();
    EXPECT_EQ(results(*transport), std::vector{PairingOutcome::lockedOut});
    EXPECT_EQ(eventTexts().back(), "「Anna」要求配對，但配對已暫時鎖定");
    EXPECT_EQ(snapshot().pairing.lockedOutUntil, lockedUntil);
    EXPECT_EQ(pairingIssuer->lockoutRemainingSeconds(), 290);
    EXPECT_EQ(transport->pairingBegunMarks(), 0);
}

// Ignored messages mark nothing at the transport either: only the begin the controller takes makes
// the session one that the transport keeps over other unpaired sessions.
TEST_F(PairingExchange, CommitOrRevealBeforeBeginIsIgnoredAndOnlyATakenBeginMarksTheSessionAsPairing) {
    openWindow();
    const auto transport = unpaired(1);
    transport->deliverMessage(protocol::PairingCommit{0, Bytes(32, 1)});
    transport->deliverMessage(protocol::PairingReveal{0, Bytes(32, 2)});
    transport->deliverMessage(protocol::PairingResult{PairingOutcome::cancelled, std::nullopt});
    run();
    EXPECT_TRUE(transport->sent().empty());
    EXPECT_TRUE(snapshot().pairing.code);
    EXPECT_TRUE(pairingIssuer->hasActiveCode());
    EXPECT_EQ(transport->pairingBegunMarks(), 0);
    executor.advance(2 * second);
    run();
    EXPECT_TRUE(transport->closes().empty());

    auto device = client(1, shownCode());
    transport->deliverMessage(std::get<security::PairingStep::Send>(device->begin().value).messages.front());
    run();
    EXPECT_EQ(snapshot().pairing.attempt, PairingAttemptStatus::inProgress("Anna"));
    EXPECT_EQ(transport->pairingBegunMarks(), 1);
}

TEST_F(PairingExchange, AWrongCodeFailsAndIssuesANewCodeUntilTheFifthLocksPairing) {
    openWindow();
    std::vector<security::PairingCode> codes;
    for (std::uint8_t attempt = 1; attempt <= 5; ++attempt) {
        codes.push_back(shownCode());
        const auto transport = unpaired(attempt);
        auto device = client(attempt, wrong(shownCode()));
        const auto last = exchange(*transport, *device);
        // The device finds the mismatch at the host's first differing reveal and says so; the
        // host's machine then ends without a message of its own.
        EXPECT_TRUE(last.is<security::PairingStep::Failed>());
        EXPECT_TRUE(results(*transport).empty());
        EXPECT_EQ(snapshot().pairing.attempt,
                  PairingAttemptStatus::failed(std::string("Anna"), PairingFailureReason::codeMismatch()));
        EXPECT_EQ(snapshot().pairing.lastFailure, PairingFailureReason::codeMismatch());
        if (attempt < 5) {
            EXPECT_EQ(eventTexts().back(), "配對視窗已開啟（120 秒）");
            EXPECT_TRUE(snapshot().pairing.code);
            EXPECT_TRUE(pairingIssuer->hasActiveCode());
            EXPECT_EQ(listener->updates().back()->txtRecord.at("pm"), "1");
        } else {
            EXPECT_EQ(eventTexts().back(), "配對失敗次數過多，暫停配對 300 秒");
            EXPECT_FALSE(snapshot().pairing.code);
            EXPECT_TRUE(snapshot().pairing.lockedOutUntil);
            EXPECT_EQ(listener->updates().back()->txtRecord.at("pm"), "0");
        }
        expectClosedAfterOneSecond(*transport);
    }
    const auto texts = eventTexts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), std::string("配對失敗：配對碼不符或連線遭攔截")), 5);
    for (const auto& code : codes) {
        expectCodeNeverLogged(code);
    }
}

TEST_F(PairingExchange, NoDecisionWithin60SecondsCancels) {
    openWindow();
    const auto transport = awaitingApproval(1);
    ASSERT_TRUE(snapshot().approval);
    EXPECT_EQ(transport->closes().size(), 0u);
    EXPECT_EQ(snapshot().pairing.attempt, PairingAttemptStatus::awaitingApproval("Anna"));
    EXPECT_EQ(snapshot().pendingPairingSessions, 1);
    EXPECT_EQ(eventTexts().back(), "配對碼驗證完成，等待在這台電腦上允許「Anna」");
    EXPECT_EQ(snapshot().approval->fingerprint,
              platform::hexEncode(ByteView{peerOf(1, "").fingerprint.bytes}.first(4)));

    executor.advance(60 * second - 1);
    run();
    EXPECT_TRUE(results(*transport).empty());
    executor.advance(1);
    run();
    EXPECT_EQ(results(*transport), std::vector{PairingOutcome::cancelled});
    EXPECT_TRUE(hasEvent("未在 60 秒內允許，已拒絕「Anna」"));
    EXPECT_FALSE(snapshot().approval);
    EXPECT_EQ(snapshot().pairing.attempt,
              PairingAttemptStatus::failed(std::string("Anna"), PairingFailureReason::timedOut()));
    expectClosedAfterOneSecond(*transport);
    EXPECT_TRUE(peerStore->allPeers().empty());
}

TEST_F(PairingExchange, ApprovalSavesThePeerAndTheSameConnectionExpectsHello) {
    openWindow();
    pairingIssuer->recordFailure();
    pairingIssuer->recordFailure();
    const auto transport = awaitingApproval(1);
    const auto request = *snapshot().approval;

    controller->resolveApproval(protocol::UUID::random(), true);   // unknown: nothing
    run();
    EXPECT_TRUE(snapshot().approval);
    EXPECT_TRUE(results(*transport).empty());

    log->clear();
    controller->resolveApproval(request.id, true);
    run();
    EXPECT_FALSE(snapshot().approval);
    EXPECT_EQ(transport->peerPairedMarks(), 1);
    const auto calls = log->entries();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0], "peers.save");
    EXPECT_EQ(calls[1], "markPeerPaired");
    EXPECT_EQ(calls[2], "send");
    EXPECT_EQ(results(*transport), std::vector{PairingOutcome::success});
    ASSERT_EQ(snapshot().pairedPeers.size(), 1u);
    EXPECT_EQ(snapshot().pairedPeers[0].publicKey, keyOf(1));
    EXPECT_EQ(snapshot().pairing.attempt, PairingAttemptStatus::succeeded("Anna"));
    EXPECT_TRUE(hasEvent("已與「Anna」完成配對"));
    EXPECT_EQ(eventTexts().back(), "「Anna」已通過驗證");
    EXPECT_EQ(snapshot().pendingPairingSessions, 0);
    // The device sees the result and pairs on its side too.
    const auto last = devices.back()->handle(messagesOf<protocol::PairingResult>(*transport).back());
    EXPECT_TRUE(last.is<security::PairingStep::Completed>());

    // The failure count is back to zero: four more failures do not lock pairing.
    for (int i = 0; i < 4; ++i) {
        pairingIssuer->recordFailure();
    }
    EXPECT_FALSE(pairingIssuer->isLockedOut());

    // A second decision for the same request changes nothing.
    const auto sent = transport->sent().size();
    controller->resolveApproval(request.id, false);
    run();
    EXPECT_EQ(transport->sent().size(), sent);

    // The same connection goes on with Hello within 5 s.
    transport->deliverMessage(helloOf("Anna"));
    run();
    EXPECT_EQ(messagesOf<protocol::HelloAck>(*transport).size(), 1u);
    EXPECT_TRUE(transport->closes().empty());
}

TEST_F(PairingExchange, WithoutHelloTheApprovedConnectionClosesAfterFiveSeconds) {
    openWindow();
    const auto transport = awaitingApproval(1);
    controller->resolveApproval(snapshot().approval->id, true);
    run();
    executor.advance(5 * second);
    run();
    EXPECT_EQ(transport->closes(), std::vector{protocol::GoodbyeReason::idleTimeout});
}

TEST_F(PairingExchange, DenialCancelsAndCounts) {
    openWindow();
    const auto transport = awaitingApproval(1);
    controller->resolveApproval(snapshot().approval->id, false);
    run();
    EXPECT_EQ(results(*transport), std::vector{PairingOutcome::cancelled});
    EXPECT_EQ(eventTexts()[eventTexts().size() - 2], "已拒絕「Anna」配對");
    EXPECT_EQ(snapshot().pairing.lastFailure, PairingFailureReason::denied());
    EXPECT_TRUE(snapshot().pairing.code);   // the window is open: a new code at once
    expectClosedAfterOneSecond(*transport);
}

TEST_F(PairingExchange, AGoodbyeDuringApprovalClosesAtOnce) {
    openWindow();
    const auto transport = awaitingApproval(1);
    transport->deliverMessage(protocol::Goodbye{protocol::GoodbyeReason::normal, std::nullopt});
    run();
    EXPECT_FALSE(snapshot().approval);
    EXPECT_EQ(transport->closes(), std::vector{protocol::GoodbyeReason::normal});
    EXPECT_EQ(snapshot().pairing.attempt,
              PairingAttemptStatus::failed(std::string("Anna"), PairingFailureReason::disconnected()));
    EXPECT_TRUE(results(*transport).empty());
    EXPECT_TRUE(hasEvent("配對中的裝置中斷連線（" + HostSessionController::goodbyeText(protocol::GoodbyeReason::normal) + "）"));
    transport->deliverState(TransportState::closed(
        transport::TransportCloseReason::local(protocol::GoodbyeReason::normal)));
    run();
    EXPECT_EQ(snapshot().pendingPairingSessions, 0);
    // The approval timer went with it.
    executor.advance(61 * second);
    run();
    EXPECT_TRUE(results(*transport).empty());
}

TEST_F(PairingExchange, TheShownNameIsSanitizedAndNeverEmpty) {
    struct Case {
        std::string sent;
        std::string shown;
    };
    const std::vector<Case> cases{
        {"", "iPhone"},
        {"Anna\nFake line", sanitizedPeerText("Anna\nFake line")},
        {"A\u202Eanna", sanitizedPeerText("A\u202Eanna")},
    };
    std::uint8_t seed = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        openWindow();
        const auto transport = awaitingApproval(seed++, c.sent);
        ASSERT_TRUE(snapshot().approval);
        EXPECT_EQ(snapshot().approval->clientName, c.shown);
        EXPECT_EQ(eventTexts().back(), "配對碼驗證完成，等待在這台電腦上允許「" + c.shown + "」");
        controller->resolveApproval(snapshot().approval->id, false);
        run();
        executor.advance(second);
        run();
    }
}

TEST_F(PairingExchange, ThePairingTimerEndsAnUnfinishedExchange) {
    openWindow();
    const auto idle = unpaired(1);
    executor.advance(60 * second);
    run();
    EXPECT_TRUE(hasEvent("配對逾時"));
    EXPECT_TRUE(results(*idle).empty());
    EXPECT_TRUE(snapshot().pairing.code);   // nothing consumed, nothing counted
    expectClosedAfterOneSecond(*idle);
}

TEST_F(PairingExchange, ClosingTheWindowLeavesARunningExchangeAndALostConnectionCounts) {
    openWindow();
    const auto transport = unpaired(1);
    transport->deliverMessage(protocol::PairingBegin{"Anna", "iPhone15,2"});
    run();
    EXPECT_EQ(snapshot().pairing.attempt, PairingAttemptStatus::inProgress("Anna"));
    EXPECT_FALSE(snapshot().pairing.code);
    EXPECT_EQ(listener->updates().back()->txtRecord.at("pm"), "0");
    EXPECT_EQ(eventTexts().back(), "「Anna」（iPhone15,2）開始配對");

    controller->closePairingWindow();
    run();
    EXPECT_EQ(snapshot().pairing.attempt, PairingAttemptStatus::inProgress("Anna"));

    transport->deliverState(TransportState::closed(transport::TransportCloseReason::timeout()));
    run();
    EXPECT_EQ(snapshot().pairing.attempt,
              PairingAttemptStatus::failed(std::string("Anna"), PairingFailureReason::timedOut()));
    EXPECT_EQ(snapshot().pairing.lastFailure, PairingFailureReason::timedOut());
    EXPECT_FALSE(snapshot().pairing.code);   // the window is closed: no new code
    EXPECT_EQ(published.back().pairing, snapshot().pairing);
}

} // namespace
} // namespace druvel::session::test
