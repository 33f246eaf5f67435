#pragma once

#include <cstdint>
#include <variant>

namespace druvel::hostcore {

// What the active client's connection is doing.
struct ClientConnectionPhase {
    // Authenticated; its Hello is awaited.
    struct Authenticating {
        bool operator==(const Authenticating&) const = default;
    };
    // The session is active.
    struct Streaming {
        bool operator==(const Streaming&) const = default;
    };
    // The transport is recovering the connection.
    struct Recovering {
        std::int64_t attempt = 0;
        bool operator==(const Recovering&) const = default;
    };

    using Value = std::variant<Authenticating, Streaming, Recovering>;
    Value value;

    static ClientConnectionPhase authenticating() { return {Authenticating{}}; }
    static ClientConnectionPhase streaming() { return {Streaming{}}; }
    static ClientConnectionPhase recovering(std::int64_t attempt) { return {Recovering{attempt}}; }

    template <typename Case>
    bool is() const {
        return std::holds_alternative<Case>(value);
    }

    bool operator==(const ClientConnectionPhase&) const = default;
};

} // namespace druvel::hostcore
