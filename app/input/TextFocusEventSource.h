#pragma once

#include "app/input/TextFocusTypes.h"

#include <functional>
#include <optional>

namespace druvel::input {

// Delivers change notifications of the watched application as TextFocusEvent values. Called only
// from the monitor's queue; the handler may be called from any thread.
class TextFocusEventSource {
public:
    virtual ~TextFocusEventSource() = default;

    virtual void start(std::function<void(const TextFocusEvent&)> handler) = 0;
    // Watches the target, or nothing when absent.
    virtual void observe(const std::optional<TextFocusObservationTarget>& target) = 0;
    // No handler call begins after it returns; every registration is dropped.
    virtual void stop() = 0;
};

} // namespace druvel::input
