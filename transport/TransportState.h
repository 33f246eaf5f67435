#pragma once

#include "transport/HashCombine.h"
#include "transport/TransportCloseReason.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <variant>

namespace druvel::transport {

// The state of a session as its owner sees it.
struct TransportState {
    // A session object before its core has reported anything.
    struct Connecting {
        bool operator==(const Connecting&) const = default;
    };
    // A handshake is in progress.
    struct Handshaking {
        bool operator==(const Handshaking&) const = default;
    };
    // The session carries traffic; the flag tells whether the peer's static key is paired.
    struct Established {
        bool isPeerPaired = false;
        bool operator==(const Established&) const = default;
    };
    // Nothing has been received for the idle timeout; the attempt starts at 1 and grows with the
    // recovery probes.
    struct Recovering {
        std::int64_t attempt = 1;
        bool operator==(const Recovering&) const = default;
    };
    // Final: nothing is sent or delivered afterwards.
    struct Closed {
        TransportCloseReason reason;
        bool operator==(const Closed&) const = default;
    };

    using Value = std::variant<Connecting, Handshaking, Established, Recovering, Closed>;
    Value value;

    static TransportState connecting() { return {Connecting{}}; }
    static TransportState handshaking() { return {Handshaking{}}; }
    static TransportState established(bool isPeerPaired) { return {Established{isPeerPaired}}; }
    static TransportState recovering(std::int64_t attempt) { return {Recovering{attempt}}; }
    static TransportState closed(TransportCloseReason reason) { return {Closed{std::move(reason)}}; }

    template <typename Case>
    bool is() const {
        return std::holds_alternative<Case>(value);
    }

    bool operator==(const TransportState&) const = default;
};

} // namespace druvel::transport

template <>
struct std::hash<druvel::transport::TransportState> {
    std::size_t operator()(const druvel::transport::TransportState& s) const noexcept {
        using S = druvel::transport::TransportState;
        using druvel::transport::hashFields;
        return std::visit(
            [&](const auto& c) -> std::size_t {
                using C = std::decay_t<decltype(c)>;
                if constexpr (std::is_same_v<C, S::Established>) {
                    return hashFields(s.value.index(), c.isPeerPaired);
                } else if constexpr (std::is_same_v<C, S::Recovering>) {
                    return hashFields(s.value.index(), c.attempt);
                } else if constexpr (std::is_same_v<C, S::Closed>) {
                    return hashFields(s.value.index(), c.reason);
                } else {
                    return hashFields(s.value.index());
                }
            },
            s.value);
    }
};
