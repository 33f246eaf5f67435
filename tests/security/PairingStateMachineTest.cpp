#include "protocol/BinaryMessageCodec.h"
#include "security/DefaultPairingFactory.h"
#include "security/Digests.h"
#include "security/PairingClientStateMachine.h"
#include "security/PairingCommitment.h"
#include "security/PairingError.h"
#include "security/PairingHostStateMachine.h"
#include "security/StaticKeyPair.h"
#include "tests/support/ScriptedRandomSource.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace druvel::security {
namespace {

using protocol::PairingBegin;
using protocol::PairingCommit;
using protocol::PairingOutcome;
using protocol::PairingResult;
using protocol::PairingReveal;
using protocol::Ping;
using protocol::SessionMessage;
using testsupport::ScriptedRandomSource;

const Bytes hostKey = StaticKeyPair::generate().publicKey();
const Bytes clientKey = StaticKeyPair::generate().publicKey();

Bytes handshakeHash(std::uint8_t seed) { return Bytes(32, seed); }

// A wall clock that ticks one second per reading, so pairedAt and lastSeen tell which reading each is.
std::function<platform::Date()> tickingClock(double start) {
    auto next = std::make_shared<double>(start);
    return [next] { return platform::Date{(*next)++}; };
}

PairingStep::Failed hostDetectedMismatch() {
    return {PairingOutcome::codeMismatch, {PairingResult{PairingOutcome::codeMismatch, std::nullopt}}};
}

const PairingStep::Failed* failedOf(const PairingStep& step) { return std::get_if<PairingStep::Failed>(&step.value); }
const PairingStep::Completed* completedOf(const PairingStep& step) {
    return std::get_if<PairingStep::Completed>(&step.value);
}
const std::vector<SessionMessage>* sentOf(const PairingStep& step) {
    const auto* send = std::get_if<PairingStep::Send>(&step.value);
    return send ? &send->messages : nullptr;
}

// The call throws PairingError with the given case.
template <typename Call>
void expectPairingError(Call&& call, PairingError::Case expected) {
    try {
        call();
        ADD_FAILURE() << "no PairingError; expected " << PairingError::caseName(expected);
    } catch (const PairingError& error) {
        EXPECT_EQ(error.errorCase(), expected) << error.description();
    }
}

// One message on the wire, and who sent it.
struct Sent {
    bool fromHost;
    SessionMessage message;
};

// Drives a host and a client machine against each other as the controllers would: every message
// goes through the binary codec, each machine gets what the other sends in order, and a machine is
// no longer fed once it has ended (its final messages are still delivered).
struct Exchange {
    std::vector<Sent> wire;
    std::optional<PairingStep> hostEnd;
    std::optional<PairingStep> clientEnd;
    // Messages to slip in before every message delivered to either side (e.g. pings); they must not
    // disturb the exchange.
    std::vector<SessionMessage> noise;

    void run(PairingStateMachine& host, PairingStateMachine& client) {
        const protocol::BinaryMessageCodec codec;
        std::deque<SessionMessage> toHost;
        std::deque<SessionMessage> toClient;
        const auto post = [&](bool fromHost, const std::vector<SessionMessage>& messages) {
            for (const SessionMessage& message : messages) {
                wire.push_back({fromHost, message});
                // What arrives is what the codec makes of the bytes.
                (fromHost ? toClient : toHost).push_back(*codec.decode(codec.encode(message)));
            }
        };
        const auto deliver = [&](PairingStateMachine& machine, bool isHost, SessionMessage message) {
            std::optional<PairingStep>& end = isHost ? hostEnd : clientEnd;
            if (end) {
                return;
            }
            for (const SessionMessage& extra : noise) {
                const PairingStep ignored = machine.handle(extra);
                ASSERT_EQ(ignored, PairingStep::send());
            }
            PairingStep step = machine.handle(message);
            if (const auto* messages = sentOf(step)) {
                post(isHost, *messages);
            } else if (const auto* completed = completedOf(step)) {
                post(isHost, completed->finalMessages);
                end = std::move(step);
            } else if (const auto* failed = failedOf(step)) {
                post(isHost, failed->finalMessages);
                end = std::move(step);
            }
        };

        ASSERT_EQ(host.begin(), PairingStep::send());
        const PairingStep first = client.begin();
        ASSERT_NE(sentOf(first), nullptr);
        post(false, *sentOf(first));
        while (!toHost.empty() || !toClient.empty()) {
            if (!toHost.empty()) {
                SessionMessage message = std::move(toHost.front());
                toHost.pop_front();
                deliver(host, true, std::move(message));
            }
            if (!toClient.empty()) {
                SessionMessage message = std::move(toClient.front());
                toClient.pop_front();
                deliver(client, false, std::move(message));
            }
        }
    }
};

// Two sides that each build their machine from their own factory, with each other's keys.
struct Sides {
    std::uint32_t hostCode = 123'456;
    std::uint32_t clientCode = 123'456;
    Bytes hostHash = handshakeHash(7);
    Bytes clientHash = handshakeHash(7);

    std::unique_ptr<PairingStateMachine> host() const {
        DefaultPairingFactory factory(std::make_shared<ScriptedRandomSource>(), tickingClock(1000));
        return factory.makeHost(PairingCode(hostCode), hostHash, {hostKey}, {clientKey}, "Studio Mac");
    }
    std::unique_ptr<PairingStateMachine> client() const {
        DefaultPairingFactory factory(std::make_shared<ScriptedRandomSource>(), tickingClock(2000));
        return factory.makeClient(PairingCode(clientCode), clientHash, {clientKey}, {hostKey}, "Ann's phone",
                                  "iPhone16,1");
    }
};

TEST(PairingExchange, SameCodeCompletesWithBothPeerRecords) {
    const Sides sides;
    auto host = sides.host();
    auto client = sides.client();
    Exchange exchange;
    exchange.run(*host, *client);

    ASSERT_EQ(exchange.wire.size(), 82u);
    // pairingBegin, then per round: host commit, client commit, host reveal, client reveal; then the
    // host's result.
    EXPECT_EQ(exchange.wire.front().message, SessionMessage(PairingBegin{"Ann's phone", "iPhone16,1"}));
    for (std::uint8_t round = 0; round < 20; ++round) {
        const std::size_t at = 1 + 4u * round;
        const auto* hostCommit = std::get_if<PairingCommit>(&exchange.wire[at].message);
        const auto* clientCommit = std::get_if<PairingCommit>(&exchange.wire[at + 1].message);
        const auto* hostReveal = std::get_if<PairingReveal>(&exchange.wire[at + 2].message);
        const auto* clientReveal = std::get_if<PairingReveal>(&exchange.wire[at + 3].message);
        ASSERT_TRUE(hostCommit && clientCommit && hostReveal && clientReveal) << int(round);
        EXPECT_TRUE(exchange.wire[at].fromHost && !exchange.wire[at + 1].fromHost && exchange.wire[at + 2].fromHost &&
                    !exchange.wire[at + 3].fromHost);
        EXPECT_EQ(hostCommit->round, round);
        EXPECT_EQ(clientCommit->round, round);
        EXPECT_EQ(hostReveal->round, round);
        EXPECT_EQ(clientReveal->round, round);
        EXPECT_EQ(hostCommit->commitment.size(), 32u);
        EXPECT_EQ(clientCommit->commitment.size(), 32u);
        EXPECT_EQ(hostReveal->nonce.size(), 16u);
        EXPECT_EQ(clientReveal->nonce.size(), 16u);
    }
    EXPECT_TRUE(exchange.wire.back().fromHost);

    ASSERT_TRUE(exchange.hostEnd && exchange.clientEnd);
    const auto* hostDone = completedOf(*exchange.hostEnd);
    const auto* clientDone = completedOf(*exchange.clientEnd);
    ASSERT_TRUE(hostDone && clientDone);
    const std::vector<SessionMessage> hostFinal{PairingResult{PairingOutcome::success, "Studio Mac"}};
    EXPECT_EQ(hostDone->finalMessages, hostFinal);
    EXPECT_TRUE(clientDone->finalMessages.empty());

    // Each record carries the other side's key and its SHA-256 fingerprint; the date is read twice.
    const PairedPeer expectedOnHost{{clientKey}, {sha256(clientKey)}, "Ann's phone", {1000}, platform::Date{1001}};
    const PairedPeer expectedOnClient{{hostKey}, {sha256(hostKey)}, "Studio Mac", {2000}, platform::Date{2001}};
    EXPECT_EQ(hostDone->peer, expectedOnHost);
    EXPECT_EQ(clientDone->peer, expectedOnClient);

    // Both machines are finished.
    expectPairingError([&] { host->handle(Ping{}); }, PairingError::Case::finished);
    expectPairingError([&] { client->handle(Ping{}); }, PairingError::Case::finished);
}

TEST(PairingExchange, OtherSessionMessagesDoNotDisturbIt) {
    const Sides sides;
    auto host = sides.host();
    auto client = sides.client();
    Exchange exchange;
    exchange.noise = {Ping{}, protocol::Hello{}};
    exchange.run(*host, *client);
    EXPECT_EQ(exchange.wire.size(), 82u);
    ASSERT_TRUE(exchange.hostEnd && exchange.clientEnd);
    EXPECT_TRUE(exchange.hostEnd->is<PairingStep::Completed>());
    EXPECT_TRUE(exchange.clientEnd->is<PairingStep::Completed>());
}

TEST(PairingExchange, ClientFindsTheFirstDifferingBitInItsRound) {
    struct Row {
        std::uint32_t hostCode;
        std::uint32_t clientCode;
        std::size_t round;
    };
    const Row rows[] = {
        {0, 1, 0},              // lowest bit
        {0, 524'288, 19},       // highest bit: 19 full rounds first
        {999'999, 999'999 ^ (1u << 9), 9},
        {123'456, 123'456 ^ (1u << 12) ^ (1u << 15), 12},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.round);
        Sides sides;
        sides.hostCode = row.hostCode;
        sides.clientCode = row.clientCode;
        auto host = sides.host();
        auto client = sides.client();
        Exchange exchange;
        exchange.run(*host, *client);

        // begin, the full rounds before, then host commit, client commit, host reveal of the failing
        // round, and the client's result. The client's nonce of that round is never revealed.
        ASSERT_EQ(exchange.wire.size(), 1 + 4 * row.round + 3 + 1);
        const Sent& last = exchange.wire.back();
        EXPECT_FALSE(last.fromHost);
        EXPECT_EQ(last.message, SessionMessage(PairingResult{PairingOutcome::codeMismatch, std::nullopt}));
        const auto* hostReveal = std::get_if<PairingReveal>(&exchange.wire[exchange.wire.size() - 2].message);
        ASSERT_NE(hostReveal, nullptr);
        EXPECT_EQ(hostReveal->round, row.round);

        ASSERT_TRUE(exchange.clientEnd && exchange.hostEnd);
        EXPECT_EQ(*exchange.clientEnd, PairingStep{hostDetectedMismatch()});
        EXPECT_EQ(*exchange.hostEnd, PairingStep::failed(PairingOutcome::codeMismatch, {}));
    }
}

TEST(PairingExchange, DifferentHandshakeHashFailsInTheFirstRound) {
    Sides sides;
    sides.clientHash = handshakeHash(8);
    auto host = sides.host();
    auto client = sides.client();
    Exchange exchange;
    exchange.run(*host, *client);
    EXPECT_EQ(exchange.wire.size(), 5u);
    ASSERT_TRUE(exchange.clientEnd && exchange.hostEnd);
    EXPECT_EQ(*exchange.clientEnd, PairingStep{hostDetectedMismatch()});
    EXPECT_EQ(*exchange.hostEnd, PairingStep::failed(PairingOutcome::codeMismatch, {}));
}

// A host machine driven by hand, as far as a given point of the exchange.
class PairingHostTest : public ::testing::Test {
protected:
    static constexpr std::uint32_t code = 0b1010;
    std::shared_ptr<ScriptedRandomSource> random = std::make_shared<ScriptedRandomSource>();
    PairingHostStateMachine host{PairingContext{PairingCode(code), handshakeHash(7), {hostKey}, {clientKey}},
                                 "Studio Mac", random, tickingClock(1000)};
    // The host's commitment and nonce of the round in progress, as the client saw them.
    Bytes hostCommitment;
    Bytes hostNonce;

    // Context of an honest client with `clientCode`.
    static PairingContext clientContext(std::uint32_t clientCode) {
        return {PairingCode(clientCode), handshakeHash(7), {clientKey}, {hostKey}};
    }

    void toAwaitingClientCommit() {
        ASSERT_EQ(host.begin(), PairingStep::send());
        const PairingStep step = host.handle(PairingBegin{"Ann's phone", "iPhone16,1"});
        ASSERT_NE(sentOf(step), nullptr);
        hostCommitment = std::get<PairingCommit>(sentOf(step)->front()).commitment;
        EXPECT_EQ(host.clientName(), "Ann's phone");
    }

    void toAwaitingClientReveal(const Bytes& clientCommitment) {
        toAwaitingClientCommit();
        const PairingStep step = host.handle(PairingCommit{0, clientCommitment});
        ASSERT_NE(sentOf(step), nullptr);
        hostNonce = std::get<PairingReveal>(sentOf(step)->front()).nonce;
    }
};

TEST_F(PairingHostTest, DetectsAClientCommittedToAnotherBitWhenItReveals) {
    // The client commits to bit 1 in round 0 while the host's code has 0 there.
    const PairingNonce nonce = *PairingNonce::fromBytes(Bytes(16, 0x33));
    toAwaitingClientReveal(pairingCommitment(clientContext(code | 1), PairingSide::client, 0, nonce));
    const ByteView nonceBytes = nonce.view();
    EXPECT_EQ(host.handle(PairingReveal{0, Bytes(nonceBytes.begin(), nonceBytes.end())}),
              PairingStep{hostDetectedMismatch()});
    EXPECT_TRUE(std::holds_alternative<PairingHostStateMachine::Done>(host.phase()));
}

TEST_F(PairingHostTest, ReflectedHostMessagesDoNotPass) {
    // An attacker who does not know the code echoes the host's own commitment and nonce back: the
    // two sides commit under different labels and key orders, so the echo never verifies.
    toAwaitingClientCommit();
    const PairingStep reveal = host.handle(PairingCommit{0, hostCommitment});
    ASSERT_NE(sentOf(reveal), nullptr);
    hostNonce = std::get<PairingReveal>(sentOf(reveal)->front()).nonce;
    EXPECT_EQ(host.handle(PairingReveal{0, hostNonce}), PairingStep{hostDetectedMismatch()});
}

TEST_F(PairingHostTest, OutOfTurnMessagesEndWithCodeMismatch) {
    const Bytes commitment(32, 0x11);
    struct Row {
        const char* name;
        int reach; // 0: awaiting begin, 1: awaiting client commit, 2: awaiting client reveal
        SessionMessage message;
    };
    const Row rows[] = {
        {"commit before begin", 0, PairingCommit{0, commitment}},
        {"reveal before begin", 0, PairingReveal{0, Bytes(16)}},
        {"success result", 0, PairingResult{PairingOutcome::success, "x"}},
        {"begin twice", 1, PairingBegin{"again", "model"}},
        {"commit of round 1 in round 0", 1, PairingCommit{1, commitment}},
        {"31-byte commitment", 1, PairingCommit{0, Bytes(31, 0x11)}},
        {"33-byte commitment", 1, PairingCommit{0, Bytes(33, 0x11)}},
        {"reveal before the client committed", 1, PairingReveal{0, Bytes(16)}},
        {"success result mid-round", 1, PairingResult{PairingOutcome::success, std::nullopt}},
        {"15-byte nonce", 2, PairingReveal{0, Bytes(15)}},
        {"reveal of round 1 in round 0", 2, PairingReveal{1, Bytes(16)}},
        {"second commit", 2, PairingCommit{0, commitment}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PairingHostStateMachine fresh{PairingContext{PairingCode(code), handshakeHash(7), {hostKey}, {clientKey}},
                                      "Studio Mac", random, tickingClock(0)};
        fresh.begin();
        if (row.reach >= 1) {
            fresh.handle(PairingBegin{"Ann's phone", "iPhone16,1"});
        }
        if (row.reach >= 2) {
            fresh.handle(PairingCommit{0, commitment});
        }
        EXPECT_EQ(fresh.handle(row.message), PairingStep{hostDetectedMismatch()});
        expectPairingError([&] { fresh.handle(row.message); }, PairingError::Case::finished);
    }
}

TEST_F(PairingHostTest, ClientFailureReportEndsWithCodeMismatchAndNoReply) {
    for (const PairingOutcome outcome : {PairingOutcome::codeMismatch, PairingOutcome::notInPairingMode,
                                         PairingOutcome::lockedOut, PairingOutcome::cancelled}) {
        for (int reach = 0; reach <= 2; ++reach) {
            SCOPED_TRACE(testing::Message() << protocol::caseName(outcome) << " after step " << reach);
            PairingHostStateMachine fresh{
                PairingContext{PairingCode(code), handshakeHash(7), {hostKey}, {clientKey}}, "Studio Mac", random,
                tickingClock(0)};
            fresh.begin();
            if (reach >= 1) {
                fresh.handle(PairingBegin{"Ann's phone", "iPhone16,1"});
            }
            if (reach >= 2) {
                fresh.handle(PairingCommit{0, Bytes(32)});
            }
            EXPECT_EQ(fresh.handle(PairingResult{outcome, "ignored"}),
                      PairingStep::failed(PairingOutcome::codeMismatch, {}));
            EXPECT_TRUE(std::holds_alternative<PairingHostStateMachine::Done>(fresh.phase()));
        }
    }
}

TEST(PairingClientTest, UnexpectedMessagesEndWithCodeMismatch) {
    const Bytes commitment(32, 0x22);
    struct Row {
        const char* name;
        int reach; // 0: awaiting host commit (0), 1: awaiting host reveal (0)
        SessionMessage message;
    };
    const Row rows[] = {
        {"pairingBegin from the host", 0, PairingBegin{"x", "y"}},
        {"reveal before the host committed", 0, PairingReveal{0, Bytes(16)}},
        {"commit of round 1 in round 0", 0, PairingCommit{1, commitment}},
        {"31-byte commitment", 0, PairingCommit{0, Bytes(31, 0x22)}},
        {"success before the rounds are over", 0, PairingResult{PairingOutcome::success, "Mac"}},
        {"second commit", 1, PairingCommit{0, commitment}},
        {"reveal of round 1 in round 0", 1, PairingReveal{1, Bytes(16)}},
        {"15-byte nonce", 1, PairingReveal{0, Bytes(15)}},
        {"nonce that does not open the commitment", 1, PairingReveal{0, Bytes(16)}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PairingClientStateMachine client{PairingContext{PairingCode(5), handshakeHash(7), {clientKey}, {hostKey}},
                                         "Ann's phone", "iPhone16,1", std::make_shared<ScriptedRandomSource>(),
                                         tickingClock(0)};
        client.begin();
        if (row.reach >= 1) {
            const PairingStep answer = client.handle(PairingCommit{0, commitment});
            ASSERT_NE(sentOf(answer), nullptr);
        }
        EXPECT_EQ(client.handle(row.message), PairingStep{hostDetectedMismatch()});
        expectPairingError([&] { client.handle(row.message); }, PairingError::Case::finished);
    }
}

TEST(PairingClientTest, HostFailureReportEndsWithItsOutcome) {
    for (const PairingOutcome outcome : {PairingOutcome::codeMismatch, PairingOutcome::notInPairingMode,
                                         PairingOutcome::lockedOut, PairingOutcome::cancelled}) {
        SCOPED_TRACE(protocol::caseName(outcome));
        PairingClientStateMachine client{PairingContext{PairingCode(5), handshakeHash(7), {clientKey}, {hostKey}},
                                         "Ann's phone", "iPhone16,1", std::make_shared<ScriptedRandomSource>(),
                                         tickingClock(0)};
        client.begin();
        EXPECT_EQ(client.handle(PairingResult{outcome, std::nullopt}), PairingStep::failed(outcome, {}));
        EXPECT_TRUE(std::holds_alternative<PairingClientStateMachine::Done>(client.phase()));
    }
}

// A client driven through all 20 rounds by a scripted honest host, up to the host's result.
class PairingClientResultTest : public ::testing::Test {
protected:
    static constexpr std::uint32_t code = 654'321;
    PairingClientStateMachine client{PairingContext{PairingCode(code), handshakeHash(7), {clientKey}, {hostKey}},
                                     "Ann's phone", "iPhone16,1", std::make_shared<ScriptedRandomSource>(),
                                     tickingClock(2000)};

    void SetUp() override {
        client.begin();
        const PairingContext hostSide{PairingCode(code), handshakeHash(7), {hostKey}, {clientKey}};
        for (std::uint8_t round = 0; round < 20; ++round) {
            const PairingNonce nonce = *PairingNonce::fromBytes(Bytes(16, round));
            ASSERT_NE(sentOf(client.handle(PairingCommit{round, pairingCommitment(hostSide, PairingSide::host, round, nonce)})),
                      nullptr);
            const ByteView nonceBytes = nonce.view();
            const PairingStep reveal = client.handle(PairingReveal{round, Bytes(nonceBytes.begin(), nonceBytes.end())});
            ASSERT_NE(sentOf(reveal), nullptr);
            ASSERT_EQ(std::get<PairingReveal>(sentOf(reveal)->front()).round, round);
        }
        ASSERT_TRUE(std::holds_alternative<PairingClientStateMachine::AwaitingResult>(client.phase()));
    }
};

TEST_F(PairingClientResultTest, ResultWithoutHostNameNamesThePeerMac) {
    const PairingStep step = client.handle(PairingResult{PairingOutcome::success, std::nullopt});
    const auto* completed = completedOf(step);
    ASSERT_NE(completed, nullptr);
    EXPECT_EQ(completed->peer.name, "Mac");
    EXPECT_EQ(completed->peer.publicKey.rawRepresentation, hostKey);
    EXPECT_TRUE(completed->finalMessages.empty());
}

TEST_F(PairingClientResultTest, FailedResultEndsWithItsOutcome) {
    EXPECT_EQ(client.handle(PairingResult{PairingOutcome::lockedOut, std::nullopt}),
              PairingStep::failed(PairingOutcome::lockedOut, {}));
}

TEST_F(PairingClientResultTest, AnotherCommitInsteadOfTheResultIsAMismatch) {
    EXPECT_EQ(client.handle(PairingCommit{20, Bytes(32)}), PairingStep{hostDetectedMismatch()});
}

TEST(PairingMachines, DriverMisuseThrowsAndChangesNothing) {
    const auto context = [](const Bytes& local, const Bytes& remote) {
        return PairingContext{PairingCode(42), handshakeHash(7), {local}, {remote}};
    };
    PairingHostStateMachine host{context(hostKey, clientKey), "Studio Mac", std::make_shared<ScriptedRandomSource>(),
                                 tickingClock(0)};
    PairingClientStateMachine client{context(clientKey, hostKey), "Ann's phone", "iPhone16,1",
                                     std::make_shared<ScriptedRandomSource>(), tickingClock(0)};
    EXPECT_EQ(host.description(), "PairingHostStateMachine");
    EXPECT_EQ(client.description(), "PairingClientStateMachine");
    EXPECT_STREQ(PairingError(PairingError::Case::notStarted).what(), "notStarted");

    for (PairingStateMachine* machine : {static_cast<PairingStateMachine*>(&host), static_cast<PairingStateMachine*>(&client)}) {
        SCOPED_TRACE(machine->description());
        expectPairingError([&] { machine->handle(PairingBegin{"x", "y"}); }, PairingError::Case::notStarted);
        machine->begin();
        expectPairingError([&] { machine->begin(); }, PairingError::Case::alreadyStarted);
        // Not pairing messages: nothing to send, nothing changed.
        EXPECT_EQ(machine->handle(Ping{}), PairingStep::send());
        EXPECT_EQ(machine->handle(protocol::Hello{}), PairingStep::send());
    }
    EXPECT_TRUE(std::holds_alternative<PairingHostStateMachine::AwaitingBegin>(host.phase()));
    const auto* clientPhase = std::get_if<PairingClientStateMachine::AwaitingHostCommit>(&client.phase());
    ASSERT_NE(clientPhase, nullptr);
    EXPECT_EQ(clientPhase->round, 0);

    // Still able to go on: the host takes the client's pairingBegin.
    EXPECT_NE(sentOf(host.handle(PairingBegin{"Ann's phone", "iPhone16,1"})), nullptr);
}

TEST(PairingMachines, TextFormsShowNoSecrets) {
    const PairingContext context{PairingCode(424'242), handshakeHash(7), {hostKey}, {clientKey}};
    EXPECT_EQ(testing::PrintToString(context), "PairingContext(<redacted>)");

    auto random = std::make_shared<ScriptedRandomSource>();
    random->queue(Bytes(16, 0xAB));
    PairingHostStateMachine host{PairingContext{PairingCode(424'242), handshakeHash(7), {hostKey}, {clientKey}},
                                 "Studio Mac", random, tickingClock(0)};
    host.begin();
    host.handle(PairingBegin{"Ann's phone", "iPhone16,1"});
    const auto& phase = std::get<PairingHostStateMachine::AwaitingClientCommit>(host.phase());
    ASSERT_TRUE(phase.nonce.equals(Bytes(16, 0xAB)));
    EXPECT_EQ(testing::PrintToString(phase), "awaitingClientCommit(round: 0)");
    EXPECT_EQ(host.description(), "PairingHostStateMachine");
}

TEST(PairingMachines, BeginChecksTheContext) {
    struct Row {
        const char* name;
        std::uint32_t code;
        Bytes hash;
        Bytes localKey;
        Bytes remoteKey;
        PairingError::Case expected;
    };
    const Row rows[] = {
        {"code 1,000,000", 1'000'000, handshakeHash(1), hostKey, clientKey, PairingError::Case::invalidCode},
        {"code checked first", 1'000'000, Bytes(31), Bytes(3), Bytes(3), PairingError::Case::invalidCode},
        {"31-byte hash", 999'999, Bytes(31), hostKey, clientKey, PairingError::Case::invalidHandshakeHash},
        {"33-byte hash", 0, Bytes(33), hostKey, clientKey, PairingError::Case::invalidHandshakeHash},
        {"31-byte local key", 0, handshakeHash(1), Bytes(31, 9), clientKey, PairingError::Case::invalidPublicKey},
        {"33-byte remote key", 0, handshakeHash(1), hostKey, Bytes(33, 9), PairingError::Case::invalidPublicKey},
        {"empty remote key", 0, handshakeHash(1), hostKey, {}, PairingError::Case::invalidPublicKey},
        {"peer presents our own key", 0, handshakeHash(1), hostKey, hostKey, PairingError::Case::invalidPublicKey},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The factory stores the arguments as they are; begin refuses them and the machine stays idle.
        DefaultPairingFactory factory(std::make_shared<ScriptedRandomSource>(), tickingClock(0));
        std::vector<std::unique_ptr<PairingStateMachine>> machines;
        machines.push_back(factory.makeHost(PairingCode(row.code), row.hash, {row.localKey}, {row.remoteKey}, "Mac"));
        machines.push_back(
            factory.makeClient(PairingCode(row.code), row.hash, {row.localKey}, {row.remoteKey}, "phone", "model"));
        for (const auto& machine : machines) {
            SCOPED_TRACE(machine->description());
            expectPairingError([&] { machine->begin(); }, row.expected);
            expectPairingError([&] { machine->handle(Ping{}); }, PairingError::Case::notStarted);
        }
    }
}

} // namespace
} // namespace druvel::security
