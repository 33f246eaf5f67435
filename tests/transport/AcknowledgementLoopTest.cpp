// Sender and receiver bookkeeping run against each other over a lossy, reordering path, with every
// acknowledgement going through the wire encoding.

#include "transport/PacketCodec.h"
#include "transport/RTTEstimator.h"
#include "transport/ReceivedPacketTracker.h"
#include "transport/SentPacketTracker.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <variant>

namespace druvel::transport {
namespace {

TEST(AcknowledgementLoop, EveryPacketEndsAcknowledgedOrLostExactlyOnce) {
    const TransportConfiguration config;
    for (std::uint64_t seed = 1; seed <= 4; ++seed) {
        std::mt19937_64 random(seed);
        SentPacketTracker sender;
        RTTEstimator rtt;
        ReceivedPacketTracker receiver;
        std::uint64_t nextPacketNumber = 0;

        // arrival time -> (packet number, ack-eliciting)
        std::multimap<std::uint64_t, std::pair<std::uint64_t, bool>> dataInFlight;
        std::multimap<std::uint64_t, Bytes> acksInFlight; // arrival time -> encoded ack frame
        std::set<std::uint64_t> received;
        std::set<std::uint64_t> acknowledged;
        std::set<std::uint64_t> declaredLost;

        const auto settle = [&](const std::vector<SentPacket>& packets, std::set<std::uint64_t>& into) {
            for (const SentPacket& packet : packets) {
                ASSERT_FALSE(acknowledged.contains(packet.packetNumber)) << packet.packetNumber;
                ASSERT_FALSE(declaredLost.contains(packet.packetNumber)) << packet.packetNumber;
                into.insert(packet.packetNumber);
            }
        };

        for (std::uint64_t now = 1000; now < 6000000; now += 1000) {
            if (now < 4000000) {
                const std::uint64_t n = nextPacketNumber++;
                const bool ackEliciting = random() % 4 == 0;
                sender.record(SentPacket{.packetNumber = n, .sentTime = now, .size = 1200,
                                         .ackEliciting = ackEliciting, .reliable = {}, .done = false});
                if (random() % 10 != 0) {
                    dataInFlight.emplace(now + 20000 + random() % 15000, std::pair{n, ackEliciting});
                }
            }

            for (auto it = dataInFlight.begin(); it != dataInFlight.end() && it->first <= now;
                 it = dataInFlight.erase(it)) {
                const auto [n, ackEliciting] = it->second;
                receiver.noteReceived(n, now,
                                      ackEliciting ? ReceivedPacketTracker::PacketClass::ackEliciting
                                                   : ReceivedPacketTracker::PacketClass::dataOnly,
                                      config);
                received.insert(n);
            }
            if (receiver.ackDue(now)) {
                if (auto frame = receiver.makeAckFrame(now, 48)) {
                    Bytes encoded;
                    PacketCodec::encodeAck(*frame, encoded);
                    ASSERT_LE(encoded.size(), 48u);
                    acksInFlight.emplace(now + 20000, std::move(encoded));
                }
            }

            for (auto it = acksInFlight.begin(); it != acksInFlight.end() && it->first <= now;
                 it = acksInFlight.erase(it)) {
                const auto decoded = PacketCodec::decodeFrames(it->second);
                ASSERT_FALSE(decoded.malformed);
                ASSERT_EQ(decoded.frames.size(), 1u);
                const AckFrame& frame = std::get<AckFrame>(decoded.frames.front());
                const auto result = sender.onAck(frame.largestAcknowledged, frame.ranges, now, nextPacketNumber);
                ASSERT_FALSE(result.acknowledgesUnsentPacket);
                for (const SentPacket& packet : result.newlyAcknowledged) {
                    ASSERT_TRUE(received.contains(packet.packetNumber)) << packet.packetNumber;
                }
                settle(result.newlyAcknowledged, acknowledged);
                if (result.rttSample) {
                    EXPECT_GE(*result.rttSample, 40000u);
                    rtt.update(*result.rttSample, frame.ackDelayMicroseconds);
                }
            }
            settle(sender.detectLosses(now, rtt.smoothed, rtt.variance, config.ackDelayEliciting, config.ackDelayData),
                   declaredLost);
        }

        EXPECT_EQ(acknowledged.size() + declaredLost.size(), nextPacketNumber) << seed;
        EXPECT_FALSE(sender.nextLossDeadline(rtt.smoothed, rtt.variance, 5000, 25000)) << seed;
        EXPECT_GT(acknowledged.size(), nextPacketNumber * 8 / 10) << seed;
        EXPECT_GE(rtt.minimum, 40000u);
        EXPECT_LT(rtt.smoothed, 80000u);
    }
}

} // namespace
} // namespace druvel::transport
