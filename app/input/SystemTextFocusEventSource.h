#pragma once

// Watches one application for the text-focus monitor: its focus and focused-window changes, and,
// while a text element is focused, that element's selection, value and destruction and its
// window's moves and resizes; plus every application switch of the desktop.
//
// One observer per watched process stays in place while the process stays the same; registrations
// change by set difference, so observing the same target again makes no platform call. A focused
// element that cannot report selection changes gets them registered on its application instead.
// Notifications reach the handler through a shared context whose handler is swapped under a lock:
// after stop returns, a late notification finds no handler and calls nothing.

#include "app/input/TextFocusAccessibility.h"
#include "app/input/TextFocusEventSource.h"
#include "app/input/TextFocusObserverPlatform.h"

#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <string>

namespace druvel::input {

class SystemTextFocusEventSource final : public TextFocusEventSource {
public:
    explicit SystemTextFocusEventSource(std::shared_ptr<TextFocusObserverPlatform> platform);
    ~SystemTextFocusEventSource() override;

    void start(std::function<void(const TextFocusEvent&)> handler) override;
    void observe(const std::optional<TextFocusObservationTarget>& target) override;
    void stop() override;

private:
    struct CallbackContext {
        std::mutex lock;
        std::shared_ptr<const std::function<void(const TextFocusEvent&)>> box;

        void deliver(const TextFocusEvent& event);
    };

    struct Registration {
        TextFocusElementRef element;
        std::string notification;

        bool operator==(const Registration&) const = default;
    };
    struct RegistrationHash {
        std::size_t operator()(const Registration& r) const noexcept;
    };

    void clear();
    void addRegistration(const Registration& registration, const TextFocusElementRef& application);

    const std::shared_ptr<TextFocusObserverPlatform> platform_;
    const std::shared_ptr<CallbackContext> context_ = std::make_shared<CallbackContext>();
    bool runLoopThreadStarted_ = false;
    std::unique_ptr<TextFocusObserverPlatform::Observer> observer_;
    std::optional<std::int32_t> observerPID_;
    std::unordered_set<Registration, RegistrationHash> registrations_;
    std::shared_ptr<void> workspaceToken_;
};

} // namespace druvel::input
