#pragma once

#include "platform/Bytes.h"
#include "platform/SerialQueue.h"
#include "protocol/PacketCipher.h"
#include "tests/support/FakeDatagramPath.h"
#include "tests/support/LossyLink.h"
#include "tests/support/ManualExecutor.h"
#include "tests/support/RecordingSessionEventSink.h"
#include "transport/SessionCore.h"
#include "transport/TransportConfiguration.h"
#include "transport/TransportExecutor.h"

#include <cstdint>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <vector>

namespace druvel::testsupport {

// Two session cores, an initiator (the client) and a responder (the host), each on its own transport
// queue of one ManualExecutor, joined by two seeded lossy links: whatever one core sends on its path
// is put on its link and handed to the other core's receive when the link says it arrives. Same seed,
// same profiles and same calls give the same run.
//
// Each side's path records every datagram it sent (before the link decides its fate), so tests can
// open them with the peer's cipher (SessionPackets.h) and check frame order.
class SimulatedNetwork {
public:
    struct Options {
        transport::TransportConfiguration configuration;
        transport::LinkProfile toResponder; // initiator -> responder
        transport::LinkProfile toInitiator; // responder -> initiator
        std::uint64_t seed = 1;
        bool peerPaired = true; // as the responder sees the initiator
        std::optional<std::uint64_t> initialRTTSample = 40'000;
        std::optional<Bytes> finalHandshakeMessage; // given to the initiator
    };

    struct Side {
        std::shared_ptr<platform::SerialQueue> queue;
        std::shared_ptr<transport::TransportExecutor> executor;
        std::shared_ptr<FakeDatagramPath> path;
        std::shared_ptr<RecordingSessionEventSink> sink;
        std::shared_ptr<transport::SessionCore> core;
        // The cipher that opens what this side sends (the peer's receive cipher).
        std::shared_ptr<const protocol::PacketCipher> peerReceiveCipher;
        std::uint64_t handshakeDatagramsReceived = 0; // datagrams that were not data packets
    };

    explicit SimulatedNetwork(Options options);
    ~SimulatedNetwork();

    SimulatedNetwork(const SimulatedNetwork&) = delete;
    SimulatedNetwork& operator=(const SimulatedNetwork&) = delete;

    // Starts both cores, responder first (as the host starts its session before the client's first
    // data packet can arrive).
    void start();

    // Runs the virtual timeline for that long.
    void run(std::uint64_t microseconds) { executor.advance(microseconds); }
    std::uint64_t now() const { return executor.now(); }

    // Runs `work` on a side's transport queue now.
    void onQueue(Side& side, std::function<void()> work);

    ManualExecutor executor;
    Side initiator;
    Side responder;
    transport::LossyLink toResponder;
    transport::LossyLink toInitiator;

private:
    void carry(transport::LossyLink& link, Side& to);
    // Keeps a delivery scheduled for the earliest datagram on the link, one per arrival time.
    void scheduleDelivery(transport::LossyLink& link, Side& to);

    std::map<const transport::LossyLink*, std::set<std::uint64_t>> scheduled_;
};

} // namespace druvel::testsupport
