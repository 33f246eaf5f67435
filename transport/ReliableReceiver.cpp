#include "transport/ReliableReceiver.h"

#include "platform/Serial.h"

#include <utility>

namespace druvel::transport {

ReliableReceiver::ReceiveResult ReliableReceiver::receive(std::uint32_t sequence, ReliableFrameFlags flags,
                                                          Bytes payload) {
    ReceiveResult result;

    const auto ahead = static_cast<std::uint32_t>(sequence - nextExpected);
    if (platform::serialDistance(sequence, nextExpected) < 0 || buffer.contains(sequence)) {
        ++duplicates;
        return result;
    }
    if (ahead > maxSequenceAhead) {
        return result; // too far ahead: discarded without a count
    }
    if (sequence != nextExpected) {
        if (payload.size() > maxBufferedBytes - bufferedBytes) {
            result.bufferLimitExceeded = true;
            return result;
        }
        bufferedBytes += payload.size();
        buffer.emplace(sequence, BufferedFragment{flags, std::move(payload)});
        return result;
    }

    assemble(flags, payload, result.messages);
    nextExpected = platform::serialNext(nextExpected);
    for (auto it = buffer.find(nextExpected); it != buffer.end(); it = buffer.find(nextExpected)) {
        const BufferedFragment fragment = std::move(it->second);
        buffer.erase(it);
        bufferedBytes -= fragment.payload.size();
        assemble(fragment.flags, fragment.payload, result.messages);
        nextExpected = platform::serialNext(nextExpected);
    }
    return result;
}

void ReliableReceiver::assemble(ReliableFrameFlags flags, const Bytes& payload, std::vector<Bytes>& completed) {
    if (!flags.contains(ReliableFrameFlags::firstFragment)) {
        if (!isAssembling) {
            ++protocolErrors; // a continuation without its beginning
            return;
        }
    } else {
        if (isAssembling) {
            ++protocolErrors; // a new message before the last one ended: the unfinished one is dropped
        }
        assembling.clear();
        isAssembling = true;
    }

    if (payload.size() > maxMessageSize - assembling.size()) {
        ++protocolErrors;
        Bytes().swap(assembling); // give the memory back
        isAssembling = false;
        return;
    }
    assembling.insert(assembling.end(), payload.begin(), payload.end());

    if (flags.contains(ReliableFrameFlags::lastFragment)) {
        completed.push_back(std::exchange(assembling, Bytes{}));
        isAssembling = false;
    }
}

} // namespace druvel::transport
