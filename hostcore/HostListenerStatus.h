#pragma once

#include "hostcore/SnapshotText.h"

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace druvel::hostcore {

// State of the UDP listener.
struct HostListenerStatus {
    // Not listening (initial value; after stop).
    struct Stopped {
        bool operator==(const Stopped&) const = default;
    };
    // Start issued, not ready yet.
    struct Starting {
        bool operator==(const Starting&) const = default;
    };
    // Ready on that port.
    struct Listening {
        std::uint16_t port = 0;
        bool operator==(const Listening&) const = default;
    };
    // The listener failed to start; the error's text.
    struct Failed {
        std::string text;
        friend bool operator==(const Failed& a, const Failed& b) { return sameText(a.text, b.text); }
    };

    using Value = std::variant<Stopped, Starting, Listening, Failed>;
    Value value;

    static HostListenerStatus stopped() { return {Stopped{}}; }
    static HostListenerStatus starting() { return {Starting{}}; }
    static HostListenerStatus listening(std::uint16_t port) { return {Listening{port}}; }
    static HostListenerStatus failed(std::string text) { return {Failed{std::move(text)}}; }

    template <typename Case>
    bool is() const {
        return std::holds_alternative<Case>(value);
    }

    bool operator==(const HostListenerStatus&) const = default;
};

} // namespace druvel::hostcore
