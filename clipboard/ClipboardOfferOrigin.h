#pragma once

#include <cstddef>
#include <functional>
#include <variant>

namespace druvel::clipboard {

// Why a local content is offered.
struct ClipboardOfferOrigin {
    // The sync noticed a pasteboard change by itself.
    struct Automatic {
        bool operator==(const Automatic&) const = default;
    };
    // A person asked to send, optionally asking the other end to paste it at once.
    struct UserInitiated {
        bool pasteOnReceipt = false;
        bool operator==(const UserInitiated&) const = default;
    };

    using Value = std::variant<Automatic, UserInitiated>;
    Value value = Automatic{};

    static ClipboardOfferOrigin automatic() { return {Automatic{}}; }
    static ClipboardOfferOrigin userInitiated(bool pasteOnReceipt) { return {UserInitiated{pasteOnReceipt}}; }

    bool isAutomatic() const { return std::holds_alternative<Automatic>(value); }
    // True only for a user-initiated offer that asks for a paste on receipt.
    bool asksForPaste() const {
        const auto* user = std::get_if<UserInitiated>(&value);
        return user != nullptr && user->pasteOnReceipt;
    }

    bool operator==(const ClipboardOfferOrigin&) const = default;
};

} // namespace druvel::clipboard

template <>
struct std::hash<druvel::clipboard::ClipboardOfferOrigin> {
    std::size_t operator()(const druvel::clipboard::ClipboardOfferOrigin& origin) const noexcept {
        return origin.value.index() * 2 + (origin.asksForPaste() ? 1 : 0);
    }
};
