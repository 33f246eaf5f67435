#pragma once

#include "platform/Bytes.h"
#include "protocol/FrameNumber.h"
#include "transport/VideoFECHeader.h"
#include "transport/VideoFrameInfo.h"

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace druvel::transport {

// One video frame being received: its fragments and parity items until it is complete, then its
// serialised bytes until it is delivered.
struct IncomingVideoFrame {
    struct Parity {
        VideoFECHeader header;
        Bytes payload;
        bool operator==(const Parity&) const = default;
    };

    // What an entry and each stored item cost beyond their payload bytes, as counted against the
    // receiver's byte budget (so that empty items are not free).
    static constexpr std::int64_t entryOverheadBytes = 256;
    static constexpr std::int64_t itemOverheadBytes = 64;

    protocol::FrameNumber frameNumber;
    std::optional<std::int64_t> fragmentCount; // from the first fragment or parity item
    std::map<std::uint16_t, Bytes> fragments; // by index
    std::map<std::uint16_t, Parity> fec; // by first fragment of the group
    std::uint64_t firstTime = 0; // when the entry was created
    std::uint64_t lastTime = 0; // when the last fragment or parity item was stored
    std::int64_t recovered = 0; // fragments rebuilt from parity or received after this frame's NACK
    bool nackSent = false; // the NACK decision has been taken (at most one per frame)
    bool nackRequested = false; // a NACK was actually made
    std::optional<std::uint64_t> finishedObservedAt; // when the end of its transmission was seen
    std::optional<Bytes> assembled; // the serialised frame once complete
    std::optional<VideoFrameInfo> info;
    bool inspected = false;
    // Its loss time passed at a drain that could not act on it yet. It then no longer counts as a
    // deadline (until something new is stored), so that the session timer is not re-armed at "now"
    // over and over for it.
    bool lossDeadlineReported = false;
    // Payload bytes held plus overheads, counted against the receiver's byte budget.
    std::int64_t bufferedBytes = entryOverheadBytes;

    IncomingVideoFrame() = default;
    IncomingVideoFrame(protocol::FrameNumber number, std::uint64_t now)
        : frameNumber(number), firstTime(now), lastTime(now) {}

    // Stores a fragment's payload (the caller has checked the count, the index and that it is new).
    void storeFragment(std::uint16_t index, ByteView payload);
    // Stores a parity item, replacing an earlier one for the same group.
    void storeParity(const VideoFECHeader& header, ByteView payload);

    // Rebuilds every fragment that is the only one missing from a group with a parity item; returns
    // how many were rebuilt.
    std::int64_t recoverWithParity();
    // The same, looking only at the groups that cover an index in [from, to] and, after a rebuild, at
    // those covering the rebuilt index. A group can only become rebuildable when one of its own
    // fragments or its parity item arrives, so this finds what a look at every group would.
    std::int64_t recoverWithParity(std::int64_t from, std::int64_t to);

    // Joins the fragments in index order once all are present and drops the fragment and parity
    // maps; true when it did so now.
    bool assembleIfComplete();

    // Indices below the fragment count not present, ascending; empty while the count is unknown.
    std::vector<std::uint16_t> missingFragments() const;

    bool operator==(const IncomingVideoFrame&) const = default;

private:
    bool rebuild(const Parity& parity, std::int64_t first, std::int64_t end, std::int64_t missing);
};

} // namespace druvel::transport
