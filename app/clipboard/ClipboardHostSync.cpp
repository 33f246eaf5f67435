#include "app/clipboard/ClipboardHostSync.h"

#include "app/clipboard/HostClipboardEventText.h"
#include "clipboard/ClipboardFeatures.h"

#include <limits>
#include <utility>

namespace druvel::appclipboard {

namespace {

// The V key, by position.
constexpr protocol::MacKeyCode vKey{9};

} // namespace

bool ClipboardHostSync::Shared::isActive() const {
    std::lock_guard lock(mutex);
    return active;
}

void ClipboardHostSync::Shared::handle(const clipboard::ClipboardSyncEvent& event) const {
    if (!isActive()) {
        return;
    }
    if (const auto* received = std::get_if<clipboard::ClipboardSyncEvent::Received>(&event.value);
        received && received->pasteOnReceipt && injector) {
        // The content is on the pasteboard already: paste it where the focus is.
        for (const protocol::InputEvent& key : pasteKeyEvents(injector->lastApplied())) {
            injector->inject(key);
        }
    }
    if (auto text = clipboardEventText(event); text && links.recordEvent) {
        links.recordEvent(std::move(*text));
    }
}

std::vector<protocol::InputEvent> ClipboardHostSync::pasteKeyEvents(protocol::InputSequence sequence) {
    const auto key = [sequence](protocol::MacKeyCode code, bool isDown, protocol::KeyModifiers modifiers) {
        return protocol::InputEvent{protocol::KeyEvent{sequence, code, isDown, false, modifiers, protocol::ClientTimestamp{0}}};
    };
    const auto command = protocol::KeyModifiers::command;
    return {key(protocol::MacKeyCode::command, true, command), key(vKey, true, command), key(vKey, false, command),
            key(protocol::MacKeyCode::command, false, protocol::KeyModifiers{})};
}

ClipboardHostSync::ClipboardHostSync(Parts parts) : shared_(std::make_shared<Shared>()) {
    shared_->links = std::move(parts.links);
    shared_->injector = std::move(parts.injector);
    if (clipboard::ClipboardFeatures::negotiated(parts.features).rawValue == 0) {
        return;
    }
    const hostcore::ClipboardSessionLinks& links = shared_->links;
    clipboard::ClipboardTransportFeedback feedback;
    feedback.unsentByteCount = [unsent = links.unsentByteCount] {
        if (!unsent) {
            return std::int64_t{0};
        }
        const std::uint64_t bytes = unsent();
        return bytes > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : static_cast<std::int64_t>(bytes);
    };
    feedback.discardUnsent = [discard = links.discardUnsent] {
        if (discard) {
            discard();
        }
        return std::int64_t{0};
    };
    auto send = [shared = shared_](const protocol::SessionMessage& message) {
        if (shared->isActive() && shared->links.send) {
            shared->links.send(message);
        }
    };
    auto onEvent = [shared = shared_](const clipboard::ClipboardSyncEvent& event) { shared->handle(event); };
    pasteboard_ = parts.makePasteboard();
    session_ = std::make_shared<clipboard::ClipboardSyncSession>(
        clipboard::ClipboardSyncRole::host, parts.features, std::move(parts.options), pasteboard_,
        std::move(parts.clock), std::move(parts.scheduler), std::move(parts.queue), std::move(feedback), std::move(send),
        std::move(onEvent));
}

ClipboardHostSync::~ClipboardHostSync() { stop(); }

bool ClipboardHostSync::isActive() const { return shared_->isActive(); }

void ClipboardHostSync::start() {
    if (session_) {
        // What is on the pasteboard now is not offered. "Now" is this call, on the controller's queue
        // before it announces the connection, not whenever the sync's own queue gets to the start:
        // a copy made in between (the client may already hold HelloAck) would pass for one made
        // before and never be offered.
        session_->start(pasteboard_->changeCount());
    }
}

void ClipboardHostSync::receive(const protocol::SessionMessage& message) {
    if (session_) {
        session_->receive(message);
    }
}

void ClipboardHostSync::stop() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->active = false;
    }
    if (session_) {
        session_->stop();
    }
}

} // namespace druvel::appclipboard
