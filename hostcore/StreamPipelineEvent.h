#pragma once

#include "protocol/StreamLayer.h"
#include "transport/HashCombine.h"

#include <cstddef>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace druvel::hostcore {

// What a pipeline reports to its frame sink about a layer's health.
struct StreamPipelineEvent {
    // The layer's capture stopped: the reason is the error's debug text (for the log and the debug
    // panel), the text the same error's sentence for the user (empty when there is none).
    struct LayerStopped {
        protocol::StreamLayer layer = protocol::StreamLayer::base;
        std::string reason;
        std::string text;
        bool operator==(const LayerStopped&) const = default;
    };
    // Capture was refused because the screen-recording permission is missing.
    struct PermissionDenied {
        bool operator==(const PermissionDenied&) const = default;
    };
    // The layer's encoder failed and was created again.
    struct EncoderReset {
        protocol::StreamLayer layer = protocol::StreamLayer::base;
        bool operator==(const EncoderReset&) const = default;
    };
    // A stopped layer delivers frames again.
    struct LayerResumed {
        protocol::StreamLayer layer = protocol::StreamLayer::base;
        bool operator==(const LayerResumed&) const = default;
    };

    using Value = std::variant<LayerStopped, PermissionDenied, EncoderReset, LayerResumed>;
    Value value;

    static StreamPipelineEvent layerStopped(protocol::StreamLayer layer, std::string reason, std::string text = {}) {
        return {LayerStopped{layer, std::move(reason), std::move(text)}};
    }
    static StreamPipelineEvent permissionDenied() { return {PermissionDenied{}}; }
    static StreamPipelineEvent encoderReset(protocol::StreamLayer layer) { return {EncoderReset{layer}}; }
    static StreamPipelineEvent layerResumed(protocol::StreamLayer layer) { return {LayerResumed{layer}}; }

    template <typename Case>
    bool is() const {
        return std::holds_alternative<Case>(value);
    }

    bool operator==(const StreamPipelineEvent&) const = default;
};

} // namespace druvel::hostcore

template <>
struct std::hash<druvel::hostcore::StreamPipelineEvent> {
    std::size_t operator()(const druvel::hostcore::StreamPipelineEvent& e) const noexcept {
        using E = druvel::hostcore::StreamPipelineEvent;
        using druvel::transport::hashFields;
        return std::visit(
            [&](const auto& c) -> std::size_t {
                using C = std::decay_t<decltype(c)>;
                if constexpr (std::is_same_v<C, E::LayerStopped>) {
                    return hashFields(e.value.index(), c.layer, c.reason, c.text);
                } else if constexpr (std::is_same_v<C, E::PermissionDenied>) {
                    return hashFields(e.value.index());
                } else {
                    return hashFields(e.value.index(), c.layer);
                }
            },
            e.value);
    }
};
