#pragma once

#include "platform/Bytes.h"
#include "protocol/ChannelID.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace druvel::transport {

// The outbox of encoded reliable messages, one first-in first-out queue per channel. The session
// object fills it from its owner's thread; the session core takes messages out on the transport queue
// when at least their first fragment fits the packet being built. Every operation takes the outbox
// lock itself; no callback runs under it.
class UnsentMessageQueue {
public:
    // Below this size a message's first fragment is the whole message plus the reliable frame header;
    // from it on, the first fragment is a full one.
    static constexpr std::size_t fullFragmentSize = 1143;
    static constexpr std::size_t fragmentOverhead = 9;
    // Taken slots are removed in bulk once at least this many lie in front and they are at least half
    // of the list.
    static constexpr std::int64_t compactionThreshold = 64;

    struct ChannelQueue {
        std::vector<Bytes> messages;
        std::int64_t head = 0; // index of the oldest message not yet taken
        std::int64_t bytes = 0; // total size of the messages not yet taken
    };

    struct State {
        std::array<ChannelQueue, protocol::allChannels.size()> channels;
        bool isClosed = false;
    };

    // Appends a message; false (and nothing queued) once the outbox is closed.
    bool enqueue(Bytes bytes, protocol::ChannelID channel);
    // The oldest message of the channel when its first fragment fits into `room` bytes of packet.
    std::optional<Bytes> dequeue(protocol::ChannelID channel, std::size_t room);
    // Drops every message of the channel not taken yet; returns how many.
    std::int64_t discard(protocol::ChannelID channel);
    // Drops everything; later enqueues are refused.
    void close();
    // Bytes of the channel's messages not taken yet.
    std::int64_t unsentBytes(protocol::ChannelID channel) const;
    // The channel holds a message not taken yet.
    bool hasMessage(protocol::ChannelID channel) const;

private:
    mutable std::mutex mutex_;
    State state_;
};

} // namespace druvel::transport
