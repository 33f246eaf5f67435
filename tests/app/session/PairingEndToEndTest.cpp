// A phone pairs with the controller over the real transport: Noise XX and IK handshakes, session
// cores and simulated links on virtual time, with the real pairing machines on both sides and the real
// code issuer. What the controller decides reaches the phone only through the wire.

#include "security/Digests.h"
#include "security/PairingStateMachine.h"
#include "security/StaticKeyPair.h"
#include "tests/app/session/ControllerHarness.h"
#include "tests/support/RecordingTransportSessionDelegate.h"
#include "tests/support/SimulatedHostTransport.h"

#include <algorithm>
#include <cstdio>

namespace druvel::session::test {
namespace {

using hostcore::PairingAttemptStatus;
using hostcore::PairingFailureReason;
using protocol::PairingOutcome;
using security::PairingStep;
using testsupport::RecordingTransportSessionDelegate;
using testsupport::SimulatedHostTransport;
using transport::TransportState;

constexpr std::uint64_t ms = 1000;
constexpr std::uint64_t second = 1'000'000;
const std::string mismatchEvent = "配對失敗：配對碼不符或連線遭攔截";

// What the phone app does: drives its client pairing machine with what arrives on its session, sends
// what the machine says, and keeps the host it paired with.
class Phone {
public:
    Phone() {
        delegate->onMessage = [this](const std::shared_ptr<transport::TransportSession>& session,
                                     const protocol::SessionMessage& message) { receive(*session, message); };
    }

    // Starts the exchange on the established session.
    void beginPairing(security::PairingFactory& factory, security::PairingCode code) {
        const auto s = session();
        ASSERT_TRUE(s);
        ASSERT_TRUE(s->handshakeHash() && s->remoteStaticKey());
        machine_ = factory.makeClient(code, *s->handshakeHash(), protocol::StaticPublicKey{key.publicKey()},
                                      *s->remoteStaticKey(), "Anna", "iPhone15,2");
        follow(*s, machine_->begin());
    }

    std::shared_ptr<transport::UDPTransportSession> session() const {
        return connection ? connection->session() : nullptr;
    }
    std::vector<protocol::PairingResult> results() const {
        std::vector<protocol::PairingResult> found;
        for (const auto& message : delegate->messages()) {
            if (const auto* result = std::get_if<protocol::PairingResult>(&message)) {
                found.push_back(*result);
            }
        }
        return found;
    }
    template <typename T>
    std::size_t received() const {
        const auto messages = delegate->messages();
        return static_cast<std::size_t>(std::count_if(messages.begin(), messages.end(),
                                                      [](const auto& m) { return std::holds_alternative<T>(m); }));
    }

    security::StaticKeyPair key = security::StaticKeyPair::generate();
    std::shared_ptr<RecordingTransportSessionDelegate> delegate = std::make_shared<RecordingTransportSessionDelegate>();
    std::shared_ptr<SimulatedHostTransport::Device> connection;
    // The machine's final step, once it has one.
    std::optional<PairingStep> outcome;
    // The host as the phone keeps it after pairing.
    std::optional<security::PairedPeer> host;
    // A phone that misbehaves: its commitment of this round does not match what it reveals.
    std::optional<std::uint8_t> corruptCommitmentOfRound;

private:
    void receive(transport::TransportSession& session, const protocol::SessionMessage& message) {
        if (machine_ && !outcome) {
            follow(session, machine_->handle(message));
        }
    }
    void follow(transport::TransportSession& session, PairingStep step) {
        if (auto* send = std::get_if<PairingStep::Send>(&step.value)) {
            for (auto& message : send->messages) {
                if (auto* commit = std::get_if<protocol::PairingCommit>(&message);
                    commit && commit->round == corruptCommitmentOfRound) {
                    commit->commitment[0] ^= 0x01;
                }
                session.send(message);
            }
            return;
        }
        if (const auto* completed = std::get_if<PairingStep::Completed>(&step.value)) {
            host = completed->peer;
        }
        if (const auto* failed = std::get_if<PairingStep::Failed>(&step.value)) {
            for (const auto& message : failed->finalMessages) {
                session.send(message);
            }
        }
        outcome = std::move(step);
    }

    std::unique_ptr<security::PairingStateMachine> machine_;
};

// The Mac's key pair, made before the controller so that the controller pairs with the same key the
// handshakes use.
struct MacKey {
    security::StaticKeyPair macKey = security::StaticKeyPair::generate();
};

class PairingEndToEnd : protected MacKey, public ControllerHarness {
protected:
    PairingEndToEnd() : ControllerHarness(true, protocol::StaticPublicKey{macKey.publicKey()}) {
        network = std::make_unique<SimulatedHostTransport>(
            executor, macKey, peerStore,
            [this](const std::shared_ptr<transport::UDPTransportSession>& session) { listener->accept(session); },
            SimulatedHostTransport::Options{});
        startListening();
    }

    void settle(std::uint64_t microseconds) {
        executor.advance(microseconds);
        run();
    }
    // Connects the phone (IK when it knows the host) and waits until the attempt ends.
    void connect(Phone& phone, std::optional<protocol::StaticPublicKey> knownHost = std::nullopt) {
        phone.connection = network->connect(phone.key, std::move(knownHost),
                                            [&phone, this](SimulatedHostTransport::Device& device) {
                                                if (const auto session = device.session()) {
                                                    session->setDelegate(phone.delegate, phoneQueue);
                                                }
                                            });
        settle(200 * ms);
    }
    // Opens the window, connects over XX and runs the exchange with the code the Mac shows (or
    // another one), up to the point where the host stops answering.
    void pair(Phone& phone, bool wrongCode = false) {
        controller->openPairingWindow();
        run();
        ASSERT_TRUE(snapshot().pairing.code);
        const auto shown = *snapshot().pairing.code;
        shownCodes.push_back(shown);
        connect(phone);
        ASSERT_TRUE(phone.session()) << failureText(phone);
        phone.beginPairing(*pairingFactory,
                           wrongCode ? security::PairingCode{(shown.value + 1) % 1'000'000} : shown);
        settle(3 * second);
    }
    static std::string failureText(const Phone& phone) {
        const auto failure = phone.connection->failure();
        return failure ? failure->description() : "still connecting";
    }
    void expectCodesNeverWritten() const {
        for (const auto& code : shownCodes) {
            char digits[8];
            std::snprintf(digits, sizeof digits, "%06u", static_cast<unsigned>(code.value));
            for (const auto& text : eventTexts()) {
                EXPECT_EQ(text.find(digits), std::string::npos) << text;
            }
            for (const auto& line : logLines) {
                EXPECT_EQ(line.find(digits), std::string::npos) << line;
            }
        }
    }
    // The host closed the phone's session with `normal`.
    static void expectClosedByHost(const Phone& phone) {
        ASSERT_FALSE(phone.delegate->states().empty());
        EXPECT_EQ(phone.delegate->states().back(),
                  TransportState::closed(transport::TransportCloseReason::remote(protocol::GoodbyeReason::normal)));
    }
    void expectOneMoreFailureLocksPairing(int failuresSoFar) {
        for (int i = failuresSoFar; i < 4; ++i) {
            pairingIssuer->recordFailure();
        }
        EXPECT_FALSE(pairingIssuer->isLockedOut());
        pairingIssuer->recordFailure();
        EXPECT_TRUE(pairingIssuer->isLockedOut());
    }

    std::shared_ptr<platform::SerialQueue> phoneQueue = executor.makeQueue("phone");
    std::unique_ptr<SimulatedHostTransport> network;
    std::vector<security::PairingCode> shownCodes;
};

TEST_F(PairingEndToEnd, APhonePairsWithTheShownCodeIsApprovedAndComesBackOverIK) {
    Phone phone;
    pair(phone);

    // Every round went through; the host waits for the person at the Mac.
    ASSERT_TRUE(snapshot().approval);
    EXPECT_EQ(snapshot().approval->clientName, "Anna");
    EXPECT_EQ(snapshot().approval->deviceModel, "iPhone15,2");
    EXPECT_EQ(snapshot().pairing.attempt, PairingAttemptStatus::awaitingApproval("Anna"));
    EXPECT_FALSE(phone.outcome);
    EXPECT_TRUE(phone.results().empty());
    EXPECT_TRUE(peerStore->allPeers().empty());

    controller->resolveApproval(snapshot().approval->id, true);
    settle(200 * ms);

    // Both sides keep each other.
    ASSERT_EQ(peerStore->allPeers().size(), 1u);
    const auto stored = peerStore->allPeers()[0];
    EXPECT_EQ(stored.publicKey.rawRepresentation, phone.key.publicKey());
    EXPECT_EQ(stored.fingerprint.bytes, security::sha256(phone.key.publicKey()));
    EXPECT_EQ(stored.name, "Anna");
    ASSERT_TRUE(phone.outcome);
    EXPECT_TRUE(phone.outcome->is<PairingStep::Completed>());
    ASSERT_TRUE(phone.host);
    EXPECT_EQ(phone.host->publicKey.rawRepresentation, macKey.publicKey());
    EXPECT_EQ(phone.host->name, "Studio");
    EXPECT_EQ(phone.results().size(), 1u);
    EXPECT_TRUE(hasEvent("已與「Anna」完成配對"));
    EXPECT_EQ(snapshot().pairing.attempt, PairingAttemptStatus::succeeded("Anna"));

    // The transport session was marked paired: Hello passes on the same connection.
    phone.session()->send(helloOf("Anna"));
    settle(200 * ms);
    EXPECT_EQ(phone.received<protocol::HelloAck>(), 1u);

    // The phone comes back later with IK, knowing the Mac's key; the Mac knows the phone.
    phone.session()->close(protocol::GoodbyeReason::normal);
    settle(2 * second);
    Phone again;
    again.key = phone.key;
    connect(again, phone.host->publicKey);
    ASSERT_TRUE(again.session()) << failureText(again);
    again.session()->send(helloOf("Anna"));
    settle(200 * ms);
    ASSERT_FALSE(again.delegate->states().empty());
    EXPECT_EQ(again.delegate->states().front(), TransportState::established(true));
    EXPECT_EQ(again.received<protocol::HelloAck>(), 1u);
    EXPECT_TRUE(again.session()->state().is<TransportState::Established>());
    expectCodesNeverWritten();
}

TEST_F(PairingEndToEnd, AWrongCodeFailsOnBothSidesAndCounts) {
    Phone phone;
    pair(phone, true);

    // The phone finds the mismatch and says so; the host records it.
    ASSERT_TRUE(phone.outcome);
    const auto* failed = std::get_if<PairingStep::Failed>(&phone.outcome->value);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->outcome, PairingOutcome::codeMismatch);
    EXPECT_TRUE(phone.results().empty());
    EXPECT_TRUE(hasEvent(mismatchEvent));
    EXPECT_EQ(snapshot().pairing.attempt,
              PairingAttemptStatus::failed(std::string("Anna"), PairingFailureReason::codeMismatch()));
    EXPECT_FALSE(snapshot().approval);
    expectClosedByHost(phone);
    EXPECT_TRUE(peerStore->allPeers().empty());
    EXPECT_FALSE(phone.host);
    // The window is still open with a new code, and the failure was counted.
    ASSERT_TRUE(snapshot().pairing.code);
    EXPECT_NE(snapshot().pairing.code->value, shownCodes.back().value);
    expectOneMoreFailureLocksPairing(1);
    expectCodesNeverWritten();
}

TEST_F(PairingEndToEnd, TheHostFindsAFalseCommitmentFirstAndTellsThePhone) {
    Phone phone;
    phone.corruptCommitmentOfRound = 3;
    pair(phone);

    // The host's check of the round-3 reveal fails before the phone's own checks do: the host sends
    // the mismatch result, which ends the phone's machine without a reply of its own.
    const std::vector<protocol::PairingResult> mismatch{{PairingOutcome::codeMismatch, std::nullopt}};
    EXPECT_EQ(phone.results(), mismatch);
    ASSERT_TRUE(phone.outcome);
    EXPECT_EQ(*phone.outcome, PairingStep::failed(PairingOutcome::codeMismatch, {}));
    const auto texts = eventTexts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), mismatchEvent), 1);
    EXPECT_EQ(snapshot().pairing.lastFailure, PairingFailureReason::codeMismatch());
    EXPECT_FALSE(snapshot().approval);
    EXPECT_TRUE(snapshot().pairing.code);
    expectClosedByHost(phone);
    EXPECT_TRUE(peerStore->allPeers().empty());
    expectOneMoreFailureLocksPairing(1);
    expectCodesNeverWritten();
}

TEST_F(PairingEndToEnd, ADenialReachesThePhoneAndNeitherSideKeepsTheOther) {
    Phone phone;
    pair(phone);
    ASSERT_TRUE(snapshot().approval);
    controller->resolveApproval(snapshot().approval->id, false);
    settle(2 * second);

    ASSERT_TRUE(phone.outcome);
    EXPECT_EQ(*phone.outcome, PairingStep::failed(PairingOutcome::cancelled, {}));
    EXPECT_FALSE(phone.host);
    EXPECT_TRUE(peerStore->allPeers().empty());
    EXPECT_TRUE(hasEvent("已拒絕「Anna」配對"));
    EXPECT_EQ(snapshot().pairing.lastFailure, PairingFailureReason::denied());
    expectClosedByHost(phone);

    // Without a pairing the phone cannot come back over IK: the Mac refuses it as not paired.
    Phone again;
    again.key = phone.key;
    connect(again, protocol::StaticPublicKey{macKey.publicKey()});
    if (const auto session = again.session()) {
        session->send(helloOf("Anna"));
    }
    settle(2 * second);
    ASSERT_FALSE(again.delegate->states().empty());
    EXPECT_EQ(again.delegate->states().back(),
              TransportState::closed(transport::TransportCloseReason::remote(protocol::GoodbyeReason::notPaired)));
    EXPECT_EQ(again.received<protocol::HelloAck>(), 0u);
    EXPECT_EQ(snapshot().pendingPairingSessions, 0);
}

} // namespace
} // namespace druvel::session::test
