#pragma once

#include "platform/Bytes.h"
#include "protocol/ChannelID.h"
#include "transport/PacketCodec.h"
#include "transport/PacketFrame.h"
#include "transport/RTTEstimator.h"
#include "transport/ReceivedPacketTracker.h"
#include "transport/ReliableFrameFlags.h"
#include "transport/ReliableRef.h"
#include "transport/ReplayWindow.h"
#include "transport/SentPacketTracker.h"
#include "transport/TransportConfiguration.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace druvel::transport {

// One side of a simulated session at the level of packets, for tests that run traffic over a
// LossyLink: it numbers the packets it sends, puts acknowledgements in front of them, learns which of
// its own packets were acknowledged or lost, drops repeated packets and schedules the acknowledgement
// of what it receives, all with the transport's own trackers, replay window and frame codec. What goes
// into the packets besides acknowledgements is up to the caller.
//
// A datagram is the 16-byte data header, the frames in the clear and 16 zero bytes where the
// authentication tag would be, so sizes are those of real packets; nothing is encrypted. Nothing here
// reads a clock: every call takes the virtual time.
class SimulatedEndpoint {
public:
    // An acknowledgement put in front of other frames is at most this long.
    static constexpr std::size_t maxAckSizeInFront = 48;

    // A packet being built. Frames are appended in place; the flags say how the packet is tracked.
    struct Packet {
        std::uint64_t packetNumber = 0; // the number it will get
        Bytes frames;
        bool ackEliciting = false; // the peer should acknowledge it promptly
        bool hasContent = false; // carries more than an acknowledgement: tracked as in flight
        std::vector<ReliableRef> reliable; // reliable fragments it carries

        std::size_t room() const { return PacketCodec::maxFramesSize - frames.size(); }

        // Appends a reliable frame and records its fragment. The caller checks the room first
        // (payload + 9 bytes).
        void addReliable(protocol::ChannelID channel, std::uint32_t sequence, ReliableFrameFlags flags,
                         ByteView payload);
        // Appends any other frame, with the acknowledgement class of its type (a reliable frame given
        // here is recorded as well). The caller checks the room first.
        void add(const PacketFrame& frame);
    };

    struct Received {
        std::uint64_t packetNumber = 0;
        bool dropped = false; // not a data packet, or a repeat: nothing else happened
        bool malformed = false; // a frame failed to decode; the frames before it were handled
        std::vector<PacketFrame> frames; // every frame except acknowledgements, in packet order
        std::vector<SentPacket> acknowledged; // own packets this packet newly acknowledged, in send order
        std::vector<SentPacket> lost; // own packets declared lost right after those acknowledgements
    };

    struct Counters {
        std::uint64_t packetsSent = 0;
        std::uint64_t packetsReceived = 0;
        std::uint64_t repeatsDropped = 0;
        std::uint64_t acksOfUnsentPackets = 0;
        std::uint64_t packetsDeclaredLost = 0;
        bool operator==(const Counters&) const = default;
    };

    // `initialRTTSample`: a round-trip time measured before the first packet (as a handshake gives
    // one), so that early packets are not declared lost after the 10 ms floor of an empty estimate.
    explicit SimulatedEndpoint(TransportConfiguration configuration = {},
                               std::optional<std::uint64_t> initialRTTSample = std::nullopt,
                               std::uint32_t peerIndex = 1);

    // Starts the next packet, with an acknowledgement in front when one is due. Build one packet at a
    // time: the acknowledgement counts as sent from here on, so finish the packet even when nothing
    // else was added.
    Packet beginPacket(std::uint64_t now);
    // The datagram of a packet (none when it holds no frame at all). A packet with content is tracked
    // in flight; one with only an acknowledgement is not.
    std::optional<Bytes> finishPacket(Packet packet, std::uint64_t now);
    // A packet with an acknowledgement alone, when its deadline has been reached.
    std::optional<Bytes> takeAckPacket(std::uint64_t now);

    // Handles one datagram from the peer.
    Received receive(ByteView datagram, std::uint64_t now);

    // Own packets declared lost by their deadline (the loss timer).
    std::vector<SentPacket> detectLosses(std::uint64_t now);

    // Earliest of the acknowledgement deadline and the loss deadline.
    std::optional<std::uint64_t> nextDeadline() const;

    const TransportConfiguration& configuration() const { return configuration_; }
    const RTTEstimator& rtt() const { return rtt_; }
    const SentPacketTracker& sentPackets() const { return sent_; }
    const ReceivedPacketTracker& receivedPackets() const { return received_; }
    std::uint64_t nextPacketNumber() const { return nextPacketNumber_; }
    const Counters& counters() const { return counters_; }

private:
    TransportConfiguration configuration_;
    std::uint32_t peerIndex_;
    std::uint64_t nextPacketNumber_ = 0;
    RTTEstimator rtt_;
    SentPacketTracker sent_;
    ReceivedPacketTracker received_;
    ReplayWindow replay_;
    Counters counters_;
};

} // namespace druvel::transport
