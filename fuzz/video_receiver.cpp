// Drives the video receiver (and the sender's NACK handling) with arbitrary packets and times.
//
// The input is a list of operations: packets of frames decoded as the receive path does, clock
// advances, NACK collection and drains with a chosen round-trip time, and frames queued and sent. The
// receiver must stay within its byte budget, hand up each stream's frames in wrap-around order (every
// event newer than the one before it, so no frame is both delivered and lost), and never keep a
// deadline in the past after a drain; the sender must keep its repairs bounded.

#include "fuzz/FuzzInput.h"
#include "transport/PacketCodec.h"
#include "transport/VideoReceiver.h"
#include "transport/VideoSender.h"

#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>

using namespace druvel;
using namespace druvel::transport;
using druvel::fuzzing::Input;
using druvel::fuzzing::require;

namespace {


} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input input{data, size};
    VideoReceiver receiver;
    receiver.byteBudget = 1 << 18; // small enough for inputs to reach it
    // A frame whose first byte is odd counts as a keyframe; the capture time grows with its length.
    receiver.inspect = [](ByteView bytes) -> std::optional<VideoFrameInfo> {
        if (bytes.empty()) {
            return std::nullopt;
        }
        return VideoFrameInfo{bytes.size() * 1000, (bytes[0] & 1) != 0};
    };
    VideoSender sender;
    std::uint64_t now = 0;
    std::uint32_t frameNumber = 0;

    // A drain moves each stream's delivery position forward only, and reports lost frames in
    // increasing order from where the stream stood, all of them behind its new position.
    const auto drainAndCheck = [&](std::uint64_t rtt) {
        std::map<std::uint8_t, protocol::FrameNumber> before;
        for (const auto& [id, stream] : receiver.streams) {
            if (stream.nextToDeliver) {
                before[id.rawValue] = *stream.nextToDeliver;
            }
        }
        std::map<std::uint8_t, protocol::FrameNumber> lastLost;
        for (const VideoReceiverEvent& event : receiver.drainEvents(now, rtt)) {
            const auto* lost = std::get_if<VideoReceiverEvent::Lost>(&event.kind);
            if (!lost) {
                continue;
            }
            const std::uint8_t id = event.stream.rawValue;
            if (before.contains(id)) {
                require(!lost->frameNumber.isOlder(before[id]));
            }
            if (lastLost.contains(id)) {
                require(lost->frameNumber.isNewer(lastLost[id]));
            }
            lastLost[id] = lost->frameNumber;
        }
        for (const auto& [id, stream] : receiver.streams) {
            if (before.contains(id.rawValue)) {
                require(stream.nextToDeliver && !stream.nextToDeliver->isOlder(before[id.rawValue]));
            }
            if (lastLost.contains(id.rawValue)) {
                require(stream.nextToDeliver && stream.nextToDeliver->isNewer(lastLost[id.rawValue]));
            }
        }
    };

    while (!input.atEnd()) {
        switch (input.byte() % 5) {
        case 0: { // a packet of frames
            const ByteView view = input.take(input.u16() % 1400);
            const Bytes packet(view.begin(), view.end());
            for (const PacketFrame& frame : PacketCodec::decodeFrames(packet).frames) {
                if (const auto* fragment = std::get_if<VideoFragmentFrame>(&frame)) {
                    receiver.receiveFragment(fragment->header, fragment->payload, now);
                } else if (const auto* fec = std::get_if<VideoFECFrame>(&frame)) {
                    receiver.receiveFEC(fec->header, fec->payload, now);
                } else if (const auto* nack = std::get_if<VideoNACKFrame>(&frame)) {
                    sender.handleNACK(nack->streamID, nack->frameNumber, nack->missingFragments, now);
                }
                require(receiver.bufferedBytes() <= receiver.byteBudget);
            }
            break;
        }
        case 1: // time passes
            now += input.u16() * 16u;
            break;
        case 2: { // the session timer: NACKs, then a drain when a deadline has come
            const std::uint64_t rtt = input.byte() * 200u;
            (void)receiver.collectNACKs(now, rtt);
            if (const auto deadline = receiver.nextDeadline(rtt); deadline && *deadline <= now) {
                drainAndCheck(rtt);
            }
            // Whatever was due has been dealt with: the timer is never left at a passed time.
            const auto next = receiver.nextDeadline(rtt);
            require(!next || *next > now);
            break;
        }
        case 3: { // a frame to send, partly sent
            const std::size_t length = input.u16();
            protocol::VideoFrameMetadata metadata;
            metadata.streamID = protocol::StreamID{static_cast<std::uint8_t>(input.byte() % 3)};
            metadata.frameNumber = protocol::FrameNumber{frameNumber++};
            metadata.flags = protocol::VideoFrameFlags{static_cast<std::uint8_t>(input.byte() & 1)};
            sender.fecRatio = input.byte() / 400.0;
            sender.enqueue(Bytes(length, 0x5A), metadata, now);
            for (int items = input.byte(); items > 0; --items) {
                if (!sender.nextItem(1152, now)) {
                    break;
                }
            }
            break;
        }
        case 4: // a drain after a packet, as the receive path does while complete frames wait
            if (receiver.hasCompleteFrames()) {
                drainAndCheck(input.byte() * 200u);
            }
            break;
        }
        require(sender.repairs.size() <= VideoSender::maxQueuedRepairs);
    }
    return 0;
}
