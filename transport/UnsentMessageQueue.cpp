#include "transport/UnsentMessageQueue.h"

namespace druvel::transport {

namespace {

std::size_t indexOf(protocol::ChannelID channel) { return protocol::rawValue(channel); }

} // namespace

bool UnsentMessageQueue::enqueue(Bytes bytes, protocol::ChannelID channel) {
    const std::lock_guard lock(mutex_);
    if (state_.isClosed) {
        return false;
    }
    ChannelQueue& queue = state_.channels[indexOf(channel)];
    queue.bytes += static_cast<std::int64_t>(bytes.size());
    queue.messages.push_back(std::move(bytes));
    return true;
}

std::optional<Bytes> UnsentMessageQueue::dequeue(protocol::ChannelID channel, std::size_t room) {
    const std::lock_guard lock(mutex_);
    ChannelQueue& queue = state_.channels[indexOf(channel)];
    const auto count = static_cast<std::int64_t>(queue.messages.size());
    if (queue.head >= count) {
        return std::nullopt;
    }
    Bytes& slot = queue.messages[static_cast<std::size_t>(queue.head)];
    const std::size_t needed =
        slot.size() < fullFragmentSize ? slot.size() + fragmentOverhead : fullFragmentSize + fragmentOverhead;
    if (room < needed) {
        return std::nullopt;
    }
    Bytes message = std::move(slot);
    slot = Bytes{};
    queue.head += 1;
    queue.bytes -= static_cast<std::int64_t>(message.size());
    if (queue.head == count) {
        queue.messages.clear();
        queue.head = 0;
    } else if (queue.head >= compactionThreshold && 2 * queue.head >= count) {
        queue.messages.erase(queue.messages.begin(), queue.messages.begin() + queue.head);
        queue.head = 0;
    }
    return message;
}

std::int64_t UnsentMessageQueue::discard(protocol::ChannelID channel) {
    const std::lock_guard lock(mutex_);
    ChannelQueue& queue = state_.channels[indexOf(channel)];
    const std::int64_t dropped = static_cast<std::int64_t>(queue.messages.size()) - queue.head;
    queue.messages = {};
    queue.head = 0;
    queue.bytes = 0;
    return dropped;
}

void UnsentMessageQueue::close() {
    const std::lock_guard lock(mutex_);
    state_.isClosed = true;
    for (ChannelQueue& queue : state_.channels) {
        queue = ChannelQueue{};
    }
}

std::int64_t UnsentMessageQueue::unsentBytes(protocol::ChannelID channel) const {
    const std::lock_guard lock(mutex_);
    return state_.channels[indexOf(channel)].bytes;
}

bool UnsentMessageQueue::hasMessage(protocol::ChannelID channel) const {
    const std::lock_guard lock(mutex_);
    const ChannelQueue& queue = state_.channels[indexOf(channel)];
    return queue.head < static_cast<std::int64_t>(queue.messages.size());
}

} // namespace druvel::transport
