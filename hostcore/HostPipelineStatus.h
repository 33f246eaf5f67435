#pragma once

#include "hostcore/SnapshotText.h"

#include <string>
#include <utility>
#include <variant>

namespace druvel::hostcore {

// State of the active session's video pipeline.
struct HostPipelineStatus {
    // No pipeline yet (initial value).
    struct Idle {
        bool operator==(const Idle&) const = default;
    };
    // A start is under way.
    struct Starting {
        bool operator==(const Starting&) const = default;
    };
    // Frames are being captured and sent.
    struct Running {
        bool operator==(const Running&) const = default;
    };
    // The screen-recording permission is missing; the pipeline waits for it.
    struct WaitingForScreenRecording {
        bool operator==(const WaitingForScreenRecording&) const = default;
    };
    // There is no display to capture.
    struct NoDisplay {
        bool operator==(const NoDisplay&) const = default;
    };
    // A layer stopped; the reason.
    struct Stopped {
        std::string reason;
        friend bool operator==(const Stopped& a, const Stopped& b) { return sameText(a.reason, b.reason); }
    };
    // A start or a reconfiguration failed; the failure's text.
    struct Failed {
        std::string text;
        friend bool operator==(const Failed& a, const Failed& b) { return sameText(a.text, b.text); }
    };

    using Value = std::variant<Idle, Starting, Running, WaitingForScreenRecording, NoDisplay, Stopped, Failed>;
    Value value;

    static HostPipelineStatus idle() { return {Idle{}}; }
    static HostPipelineStatus starting() { return {Starting{}}; }
    static HostPipelineStatus running() { return {Running{}}; }
    static HostPipelineStatus waitingForScreenRecording() { return {WaitingForScreenRecording{}}; }
    static HostPipelineStatus noDisplay() { return {NoDisplay{}}; }
    static HostPipelineStatus stopped(std::string reason) { return {Stopped{std::move(reason)}}; }
    static HostPipelineStatus failed(std::string text) { return {Failed{std::move(text)}}; }

    template <typename Case>
    bool is() const {
        return std::holds_alternative<Case>(value);
    }

    bool operator==(const HostPipelineStatus&) const = default;
};

} // namespace druvel::hostcore
