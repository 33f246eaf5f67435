#pragma once

#include "protocol/GoodbyeReason.h"
#include "transport/HashCombine.h"

#include <cstddef>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace druvel::transport {

// Why a session ended.
struct TransportCloseReason {
    // This side closed the session; its close frame carried the reason.
    struct Local {
        protocol::GoodbyeReason reason = protocol::GoodbyeReason::normal;
        bool operator==(const Local&) const = default;
    };
    // The peer's close frame arrived.
    struct Remote {
        protocol::GoodbyeReason reason = protocol::GoodbyeReason::normal;
        bool operator==(const Remote&) const = default;
    };
    // Recovering lasted the whole recovering timeout.
    struct Timeout {
        bool operator==(const Timeout&) const = default;
    };
    // A handshake could not be completed; the text says why.
    struct HandshakeFailed {
        std::string text;
        bool operator==(const HandshakeFailed&) const = default;
    };
    // A network path failed; the text says how.
    struct NetworkError {
        std::string text;
        bool operator==(const NetworkError&) const = default;
    };

    using Value = std::variant<Local, Remote, Timeout, HandshakeFailed, NetworkError>;
    Value value;

    static TransportCloseReason local(protocol::GoodbyeReason reason) { return {Local{reason}}; }
    static TransportCloseReason remote(protocol::GoodbyeReason reason) { return {Remote{reason}}; }
    static TransportCloseReason timeout() { return {Timeout{}}; }
    static TransportCloseReason handshakeFailed(std::string text) {
        return {HandshakeFailed{std::move(text)}};
    }
    static TransportCloseReason networkError(std::string text) {
        return {NetworkError{std::move(text)}};
    }

    template <typename Case>
    bool is() const {
        return std::holds_alternative<Case>(value);
    }

    bool operator==(const TransportCloseReason&) const = default;
};

} // namespace druvel::transport

template <>
struct std::hash<druvel::transport::TransportCloseReason> {
    std::size_t operator()(const druvel::transport::TransportCloseReason& r) const noexcept {
        using R = druvel::transport::TransportCloseReason;
        using druvel::transport::hashFields;
        return std::visit(
            [&](const auto& c) -> std::size_t {
                using C = std::decay_t<decltype(c)>;
                if constexpr (std::is_same_v<C, R::Local> || std::is_same_v<C, R::Remote>) {
                    return hashFields(r.value.index(), c.reason);
                } else if constexpr (std::is_same_v<C, R::Timeout>) {
                    return hashFields(r.value.index());
                } else {
                    return hashFields(r.value.index(), c.text);
                }
            },
            r.value);
    }
};
