#include "transport/FrameReceiveTiming.h"
#include "transport/TransportState.h"
#include "transport/TransportStats.h"

#include <gtest/gtest.h>

#include <functional>

namespace druvel::transport {
namespace {

using protocol::GoodbyeReason;

TEST(TransportState, CasesWithEqualPayloadsStayDistinct) {
    const auto localNormal = TransportState::closed(TransportCloseReason::local(GoodbyeReason::normal));
    const auto remoteNormal =
        TransportState::closed(TransportCloseReason::remote(GoodbyeReason::normal));
    EXPECT_NE(localNormal, remoteNormal);
    EXPECT_EQ(localNormal, TransportState::closed(TransportCloseReason::local(GoodbyeReason::normal)));
    EXPECT_NE(localNormal,
              TransportState::closed(TransportCloseReason::local(GoodbyeReason::protocolError)));

    EXPECT_NE(TransportCloseReason::handshakeFailed("no reply"),
              TransportCloseReason::networkError("no reply"));
    EXPECT_NE(TransportState::connecting(), TransportState::handshaking());
    EXPECT_NE(TransportState::established(true), TransportState::established(false));
    EXPECT_NE(TransportState::recovering(1), TransportState::recovering(2));

    const std::hash<TransportState> hash;
    EXPECT_EQ(hash(localNormal),
              hash(TransportState::closed(TransportCloseReason::local(GoodbyeReason::normal))));
    EXPECT_NE(hash(localNormal), hash(remoteNormal));
    EXPECT_NE(std::hash<TransportCloseReason>{}(TransportCloseReason::handshakeFailed("x")),
              std::hash<TransportCloseReason>{}(TransportCloseReason::networkError("x")));
}

TEST(TransportStats, EveryFieldTakesPartInEquality) {
    TransportStats a;
    a.smoothedRTTMicroseconds = 40000;
    a.rttVarianceMicroseconds = 20000;
    a.minRTTMicroseconds = 38000;
    a.lossRate = 0.01;
    a.sendBitrate = 8'000'000;
    a.receiveBitrate = 200'000;
    a.estimatedBandwidth = 40'000'000;
    a.retransmissions = 3;
    a.fecRecoveries = 1;
    a.activePath = "lo 127.0.0.1:57890";

    TransportStats b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<TransportStats>{}(a), std::hash<TransportStats>{}(b));
    b.activePath = "lo 127.0.0.1:57891";
    EXPECT_NE(a, b);
    EXPECT_NE(std::hash<TransportStats>{}(a), std::hash<TransportStats>{}(b));

    b = a;
    b.lossRate = 0.02;
    EXPECT_NE(a, b);
    b = a;
    b.fecRecoveries = 2;
    EXPECT_NE(a, b);
}

TEST(FrameReceiveTiming, EveryFieldTakesPartInEquality) {
    const FrameReceiveTiming a{protocol::ClientTimestamp{1000}, protocol::ClientTimestamp{1500}, 2};
    EXPECT_EQ(a, (FrameReceiveTiming{protocol::ClientTimestamp{1000}, protocol::ClientTimestamp{1500}, 2}));
    EXPECT_EQ(std::hash<FrameReceiveTiming>{}(a),
              std::hash<FrameReceiveTiming>{}(
                  FrameReceiveTiming{protocol::ClientTimestamp{1000}, protocol::ClientTimestamp{1500}, 2}));
    // The two times are not interchangeable.
    EXPECT_NE(a, (FrameReceiveTiming{protocol::ClientTimestamp{1500}, protocol::ClientTimestamp{1000}, 2}));
    EXPECT_NE(a, (FrameReceiveTiming{protocol::ClientTimestamp{1000}, protocol::ClientTimestamp{1500}, 3}));
}

} // namespace
} // namespace druvel::transport
