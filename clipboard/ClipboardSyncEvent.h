#pragma once

#include "protocol/ClipboardContentType.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <variant>
#include <vector>

namespace druvel::clipboard {

// What the sync engine reports to its owner. Failures are never thrown: they arrive as these
// values, which the host turns into event-log lines. Type lists are in canonical order; byte counts
// are sums of representation sizes.
struct ClipboardSyncEvent {
    using Types = std::vector<protocol::ClipboardContentType>;

    // A local content was offered to the peer.
    struct Offered {
        std::uint32_t offerID = 0;
        Types types;
        std::int64_t byteCount = 0;
        bool pasteOnReceipt = false;
        bool operator==(const Offered&) const = default;
    };
    // Every representation scheduled for the current outgoing offer has been handed to the transport.
    struct Delivered {
        std::uint32_t offerID = 0;
        bool pasteOnReceipt = false;
        bool operator==(const Delivered&) const = default;
    };
    // These types of a new local content exceed the limits and will not be served.
    struct OutgoingTooLarge {
        Types types;
        std::int64_t byteCount = 0;
        bool operator==(const OutgoingTooLarge&) const = default;
    };
    // Content from the peer was written to the local pasteboard.
    struct Received {
        std::uint32_t offerID = 0;
        Types types;
        std::int64_t byteCount = 0;
        bool pasteOnReceipt = false;
        bool operator==(const Received&) const = default;
    };
    // The peer offered nothing this side can take; byteCount sums every announced size.
    struct IncomingRejected {
        std::uint32_t offerID = 0;
        std::int64_t byteCount = 0;
        bool operator==(const IncomingRejected&) const = default;
    };
    // An incoming offer ended with no representation complete.
    struct IncomingFailed {
        std::uint32_t offerID = 0;
        bool operator==(const IncomingFailed&) const = default;
    };
    // The local pasteboard refused the write of received content.
    struct WriteFailed {
        std::uint32_t offerID = 0;
        bool operator==(const WriteFailed&) const = default;
    };
    // A local change equal to the content last exchanged was not offered.
    struct SuppressedEcho {
        bool operator==(const SuppressedEcho&) const = default;
    };
    // A local change carried a concealment marker and was not read.
    struct SkippedConcealed {
        bool operator==(const SkippedConcealed&) const = default;
    };

    using Value = std::variant<Offered, Delivered, OutgoingTooLarge, Received, IncomingRejected, IncomingFailed,
                               WriteFailed, SuppressedEcho, SkippedConcealed>;
    Value value = SuppressedEcho{};

    static ClipboardSyncEvent offered(std::uint32_t offerID, Types types, std::int64_t byteCount, bool pasteOnReceipt) {
        return {Offered{offerID, std::move(types), byteCount, pasteOnReceipt}};
    }
    static ClipboardSyncEvent delivered(std::uint32_t offerID, bool pasteOnReceipt) {
        return {Delivered{offerID, pasteOnReceipt}};
    }
    static ClipboardSyncEvent outgoingTooLarge(Types types, std::int64_t byteCount) {
        return {OutgoingTooLarge{std::move(types), byteCount}};
    }
    static ClipboardSyncEvent received(std::uint32_t offerID, Types types, std::int64_t byteCount, bool pasteOnReceipt) {
        return {Received{offerID, std::move(types), byteCount, pasteOnReceipt}};
    }
    static ClipboardSyncEvent incomingRejected(std::uint32_t offerID, std::int64_t byteCount) {
        return {IncomingRejected{offerID, byteCount}};
    }
    static ClipboardSyncEvent incomingFailed(std::uint32_t offerID) { return {IncomingFailed{offerID}}; }
    static ClipboardSyncEvent writeFailed(std::uint32_t offerID) { return {WriteFailed{offerID}}; }
    static ClipboardSyncEvent suppressedEcho() { return {SuppressedEcho{}}; }
    static ClipboardSyncEvent skippedConcealed() { return {SkippedConcealed{}}; }

    template <typename Case>
    bool is() const {
        return std::holds_alternative<Case>(value);
    }

    bool operator==(const ClipboardSyncEvent&) const = default;
};

} // namespace druvel::clipboard

template <>
struct std::hash<druvel::clipboard::ClipboardSyncEvent> {
    std::size_t operator()(const druvel::clipboard::ClipboardSyncEvent& event) const noexcept;
};
