#pragma once

#include "protocol/FeatureFlags.h"
#include "protocol/SessionMessage.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace druvel::hostcore {

// What a session's clipboard sync reaches outside itself: the session's transport (the clipboard
// channel) and the controller's event log. The controller builds these per session and drops what
// they carry once it stops the sync.
struct ClipboardSessionLinks {
    // Bytes still waiting on the transport's clipboard channel.
    std::function<std::uint64_t()> unsentByteCount;
    // Drops what is still waiting on the clipboard channel.
    std::function<void()> discardUnsent;
    // Sends one clipboard message to the client.
    std::function<void(const protocol::SessionMessage&)> send;
    // Appends one line to the event log (the controller hops to its queue).
    std::function<void(std::string text)> recordEvent;
};

// One session's running clipboard sync, as the controller drives it.
class ClipboardSyncing {
public:
    virtual ~ClipboardSyncing() = default;

    // Starts with the clipboard's change count at this call as the last one seen, so what is already
    // on the clipboard is not offered and whatever is copied after the call is.
    virtual void start() = 0;
    // Hands over a clipboardOffer, clipboardRequest or clipboardChunk of the session; returns at
    // once.
    virtual void receive(const protocol::SessionMessage& message) = 0;
    // Stops the sync; nothing of it reaches the links afterwards.
    virtual void stop() = 0;
};

// The clipboard service the host is built with: it makes one sync per active session, for the
// features agreed at Hello. Without it the host offers no clipboard feature.
class ClipboardHostService {
public:
    virtual ~ClipboardHostService() = default;

    virtual std::shared_ptr<ClipboardSyncing> makeSync(protocol::FeatureFlags features,
                                                       ClipboardSessionLinks links) = 0;
};

} // namespace druvel::hostcore
