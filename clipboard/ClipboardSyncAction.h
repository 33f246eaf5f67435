#pragma once

#include "clipboard/ClipboardContent.h"
#include "clipboard/ClipboardSyncEvent.h"
#include "protocol/SessionMessage.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <variant>

namespace druvel::clipboard {

// An instruction of the sync engine to its owner, who carries a list of them out in order.
struct ClipboardSyncAction {
    // Send the message (an offer, a request or a chunk) to the peer on the clipboard channel.
    struct Send {
        protocol::SessionMessage message;
        bool operator==(const Send&) const = default;
    };
    // Write the content to the local pasteboard, then report the outcome back to the engine
    // (ClipboardSyncEngine::didWrite) before carrying out the next action.
    struct Write {
        ClipboardContent content;
        std::uint32_t offerID = 0;
        bool pasteOnReceipt = false;
        bool operator==(const Write&) const = default;
    };
    // Hand the event to the event callback.
    struct Event {
        ClipboardSyncEvent event;
        bool operator==(const Event&) const = default;
    };
    // Drop every clipboard message the transport has queued but not yet sent.
    struct DiscardUnsent {
        bool operator==(const DiscardUnsent&) const = default;
    };

    using Value = std::variant<Send, Write, Event, DiscardUnsent>;
    Value value = DiscardUnsent{};

    static ClipboardSyncAction send(protocol::SessionMessage message) { return {Send{std::move(message)}}; }
    static ClipboardSyncAction write(ClipboardContent content, std::uint32_t offerID, bool pasteOnReceipt) {
        return {Write{std::move(content), offerID, pasteOnReceipt}};
    }
    static ClipboardSyncAction event(ClipboardSyncEvent event) { return {Event{std::move(event)}}; }
    static ClipboardSyncAction discardUnsent() { return {DiscardUnsent{}}; }

    template <typename Case>
    bool is() const {
        return std::holds_alternative<Case>(value);
    }

    bool operator==(const ClipboardSyncAction&) const = default;
};

} // namespace druvel::clipboard

template <>
struct std::hash<druvel::clipboard::ClipboardSyncAction> {
    std::size_t operator()(const druvel::clipboard::ClipboardSyncAction& action) const noexcept;
};
