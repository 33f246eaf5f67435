#pragma once

#include "app/input/TextFocusTypes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace druvel::input {

// The platform under the text-focus event source: one observer per watched process delivering
// named notifications registered on elements, a thread whose run loop delivers them, and the
// desktop's "another application became active" notification. Called from the monitor's queue;
// callbacks arrive on the platform's own thread.
class TextFocusObserverPlatform {
public:
    class Observer {
    public:
        virtual ~Observer() = default;
    };

    virtual ~TextFocusObserverPlatform() = default;

    // Starts the thread whose run loop delivers notifications; called once, then kept.
    virtual void startRunLoopThread() = 0;
    // Whether `element` is an element of this platform (anything else is never registered).
    virtual bool isElement(const TextFocusElementRef& element) = 0;
    // An observer of one process calling `callback` with the notification's name; absent on
    // failure. Its notifications flow from the run-loop thread once made.
    virtual std::unique_ptr<Observer> createObserver(std::int32_t pid,
                                                     std::function<void(const std::string&)> callback) = 0;
    // 0 on success, else an accessibility error code (TextFocusAXError::code...).
    virtual std::int32_t addNotification(Observer& observer, const TextFocusElementRef& element,
                                         const std::string& notification) = 0;
    virtual void removeNotification(Observer& observer, const TextFocusElementRef& element,
                                    const std::string& notification) = 0;
    // Detaches the observer from the run-loop thread; no callback of it begins afterwards.
    virtual void removeObserver(Observer& observer) = 0;
    // Calls `callback` whenever another application becomes active, until the token is removed.
    virtual std::shared_ptr<void> addApplicationActivationObserver(std::function<void()> callback) = 0;
    virtual void removeApplicationActivationObserver(const std::shared_ptr<void>& token) = 0;
};

} // namespace druvel::input
