#include "hostcore/HostSessionSnapshot.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace druvel::hostcore {
namespace {

ClientConnectionSnapshot connection() {
    ClientConnectionSnapshot c;
    c.sessionID = *protocol::UUID::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    c.clientName = "Lin's phone";
    c.connectedAt = platform::Date{800'000'000};
    c.phase = ClientConnectionPhase::streaming();
    c.pipeline = HostPipelineStatus::running();
    c.sentFPS = 59.5;
    return c;
}

HostSessionSnapshot snapshot() {
    HostSessionSnapshot s;
    s.hostName = "studio";
    s.fingerprint = "0a1b2c3d";
    s.listener = HostListenerStatus::listening(57890);
    s.connection = connection();
    s.events.push_back(HostDebugEvent{1, platform::Date{800'000'001}, "已連線"});
    return s;
}

TEST(HostSessionSnapshot, EveryFieldDecidesWhetherASnapshotChanged) {
    struct Case {
        const char* name;
        void (*change)(HostSessionSnapshot&);
    };
    const Case cases[] = {
        {"listening on another port", [](HostSessionSnapshot& s) { s.listener = HostListenerStatus::listening(0); }},
        {"listener failed", [](HostSessionSnapshot& s) { s.listener = HostListenerStatus::failed(""); }},
        {"no connection", [](HostSessionSnapshot& s) { s.connection.reset(); }},
        {"event date", [](HostSessionSnapshot& s) { s.events[0].date.sinceReferenceDate += 0.001; }},
        {"event id", [](HostSessionSnapshot& s) { s.events[0].id = 2; }},
        {"latency arrival", [](HostSessionSnapshot& s) { s.latencyReceivedAt = platform::Date{1}; }},
        {"a failure on show", [](HostSessionSnapshot& s) { s.pairing.lastFailure = PairingFailureReason::denied(); }},
        {"recovering", [](HostSessionSnapshot& s) { s.connection->phase = ClientConnectionPhase::recovering(1); }},
        {"statistics", [](HostSessionSnapshot& s) { s.connection->stats = transport::TransportStats{}; }},
        {"pending pairings", [](HostSessionSnapshot& s) { s.pendingPairingSessions = 1; }},
        {"pipeline stopped", [](HostSessionSnapshot& s) { s.connection->pipeline = HostPipelineStatus::stopped("x"); }},
    };
    EXPECT_EQ(snapshot(), snapshot());
    for (const Case& c : cases) {
        HostSessionSnapshot changed = snapshot();
        c.change(changed);
        EXPECT_NE(snapshot(), changed) << c.name;
    }
}

TEST(HostSessionSnapshot, StatusPayloadsCompare) {
    EXPECT_NE(HostListenerStatus::listening(57890), HostListenerStatus::listening(0));
    EXPECT_NE(HostListenerStatus::stopped(), HostListenerStatus::starting());
    EXPECT_NE(ClientConnectionPhase::recovering(1), ClientConnectionPhase::recovering(2));
    EXPECT_NE(ClientConnectionPhase::authenticating(), ClientConnectionPhase::streaming());

    // No client name differs from an empty one.
    EXPECT_NE(PairingAttemptStatus::failed(std::nullopt, PairingFailureReason::codeMismatch()),
              PairingAttemptStatus::failed(std::string(), PairingFailureReason::codeMismatch()));
    EXPECT_NE(PairingAttemptStatus::failed("a", PairingFailureReason::codeMismatch()),
              PairingAttemptStatus::failed("a", PairingFailureReason::timedOut()));
    EXPECT_EQ(PairingAttemptStatus::failed("a", PairingFailureReason::timedOut()),
              PairingAttemptStatus::failed("a", PairingFailureReason::timedOut()));
    EXPECT_NE(PairingFailureReason::saveFailed("disk"), PairingFailureReason::saveFailed("keyring"));
    EXPECT_NE(HostPipelineStatus::failed("a"), HostPipelineStatus::stopped("a"));
}

TEST(HostSessionSnapshot, ANaNFrameRateAlwaysCountsAsAChange) {
    HostSessionSnapshot s = snapshot();
    s.connection->sentFPS = std::numeric_limits<double>::quiet_NaN();
    const HostSessionSnapshot copy = s;
    EXPECT_NE(s, copy);
    EXPECT_NE(*s.connection, *s.connection);
    // -0.0 and 0.0 are the same rate.
    s.connection->sentFPS = -0.0;
    HostSessionSnapshot zero = s;
    zero.connection->sentFPS = 0.0;
    EXPECT_EQ(s, zero);
}

TEST(HostSessionSnapshot, TextsCompareByCanonicalEquivalence) {
    HostSessionSnapshot precomposed = snapshot();
    precomposed.connection->clientName = "Jos\u00e9";
    HostSessionSnapshot decomposed = precomposed;
    decomposed.connection->clientName = "Jose\u0301";
    EXPECT_EQ(precomposed, decomposed);
    decomposed.connection->clientName = "Jose";
    EXPECT_NE(precomposed, decomposed);
    EXPECT_EQ(PairingAttemptStatus::inProgress("Caf\u00e9"), PairingAttemptStatus::inProgress("Cafe\u0301"));
}

TEST(HostSessionSnapshot, EventLogKeepsTheNewestTwoHundredLines) {
    HostSessionSnapshot s;
    for (std::int64_t id = 1; id <= 201; ++id) {
        s.appendEvent(HostDebugEvent{id, platform::Date{static_cast<double>(id)}, "line"});
    }
    ASSERT_EQ(s.events.size(), 200u);
    EXPECT_EQ(s.events.front().id, 2);
    EXPECT_EQ(s.events.back().id, 201);
}

TEST(HostSessionSnapshot, InitialValue) {
    const HostSessionSnapshot s;
    EXPECT_EQ(s.listener, HostListenerStatus::stopped());
    EXPECT_EQ(s.permissions.rawValue, 0);
    EXPECT_EQ(s.pairing, (PairingWindowSnapshot{false, std::nullopt, std::nullopt, std::nullopt,
                                                PairingAttemptStatus::waitingForDevice(), std::nullopt}));
    EXPECT_FALSE(s.approval);
    EXPECT_FALSE(s.connection);
    EXPECT_EQ(s.pendingPairingSessions, 0);
}

} // namespace
} // namespace druvel::hostcore
