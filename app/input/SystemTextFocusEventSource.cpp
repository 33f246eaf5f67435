#include "app/input/SystemTextFocusEventSource.h"

#include <functional>
#include <algorithm>
#include <vector>

namespace druvel::input {

void SystemTextFocusEventSource::CallbackContext::deliver(const TextFocusEvent& event) {
    std::shared_ptr<const std::function<void(const TextFocusEvent&)>> handler;
    {
        std::lock_guard guard(lock);
        handler = box;
    }
    if (handler) {
        (*handler)(event);
    }
}

std::size_t SystemTextFocusEventSource::RegistrationHash::operator()(const Registration& r) const noexcept {
    return std::hash<TextFocusElementRef>{}(r.element) * 31 + std::hash<std::string>{}(r.notification);
}

SystemTextFocusEventSource::SystemTextFocusEventSource(std::shared_ptr<TextFocusObserverPlatform> platform)
    : platform_(std::move(platform)) {}

SystemTextFocusEventSource::~SystemTextFocusEventSource() { stop(); }

void SystemTextFocusEventSource::start(std::function<void(const TextFocusEvent&)> handler) {
    {
        std::lock_guard guard(context_->lock);
        context_->box = std::make_shared<const std::function<void(const TextFocusEvent&)>>(std::move(handler));
    }
    if (!runLoopThreadStarted_) {
        platform_->startRunLoopThread();
        runLoopThreadStarted_ = true;
    }
    if (!workspaceToken_) {
        std::weak_ptr<CallbackContext> weak = context_;
        workspaceToken_ = platform_->addApplicationActivationObserver([weak] {
            if (auto context = weak.lock()) {
                context->deliver(TextFocusEvent{TextFocusEvent::ApplicationActivated{}});
            }
        });
    }
}

void SystemTextFocusEventSource::observe(const std::optional<TextFocusObservationTarget>& target) {
    if (!target) {
        clear();
        return;
    }
    if (!observer_ || observerPID_ != target->pid) {
        clear();
        if (!runLoopThreadStarted_) {
            return;
        }
        std::weak_ptr<CallbackContext> weak = context_;
        observer_ = platform_->createObserver(target->pid, [weak](const std::string& notification) {
            if (auto context = weak.lock()) {
                context->deliver(TextFocusEvent{TextFocusEvent::Accessibility{notification}});
            }
        });
        if (!observer_) {
            return;
        }
        observerPID_ = target->pid;
    }

    std::vector<Registration> wanted{{target->application, "AXFocusedUIElementChanged"},
                                  {target->application, "AXFocusedWindowChanged"}};
    if (target->focusedElement) {
        for (const char* name : {"AXSelectedTextChanged", "AXValueChanged", "AXUIElementDestroyed"}) {
            wanted.push_back({*target->focusedElement, name});
        }
    }
    if (target->window) {
        for (const char* name : {"AXMoved", "AXResized"}) {
            wanted.push_back({*target->window, name});
        }
    }
    for (auto it = registrations_.begin(); it != registrations_.end();) {
        if (std::find(wanted.begin(), wanted.end(), *it) == wanted.end()) {
            if (platform_->isElement(it->element)) {
                platform_->removeNotification(*observer_, it->element, it->notification);
            }
            it = registrations_.erase(it);
        } else {
            ++it;
        }
    }
    for (const Registration& registration : wanted) {
        if (registrations_.count(registration) == 0) {
            addRegistration(registration, target->application);
        }
    }
}

void SystemTextFocusEventSource::addRegistration(const Registration& registration,
                                                 const TextFocusElementRef& application) {
    if (!observer_ || !platform_->isElement(registration.element)) {
        return;
    }
    const std::int32_t result = platform_->addNotification(*observer_, registration.element, registration.notification);
    if (result == 0 || result == TextFocusAXError::codeNotificationAlreadyRegistered) {
        registrations_.insert(registration);
        return;
    }
    if (result == TextFocusAXError::codeNotificationUnsupported && !(registration.element == application) &&
        registration.notification == "AXSelectedTextChanged") {
        const Registration onApplication{application, registration.notification};
        if (registrations_.count(onApplication) == 0) {
            addRegistration(onApplication, application);
        }
    }
}

void SystemTextFocusEventSource::clear() {
    if (observer_) {
        for (const Registration& registration : registrations_) {
            if (platform_->isElement(registration.element)) {
                platform_->removeNotification(*observer_, registration.element, registration.notification);
            }
        }
        platform_->removeObserver(*observer_);
    }
    registrations_.clear();
    observer_.reset();
    observerPID_.reset();
}

void SystemTextFocusEventSource::stop() {
    clear();
    if (workspaceToken_) {
        platform_->removeApplicationActivationObserver(workspaceToken_);
        workspaceToken_.reset();
    }
    std::lock_guard guard(context_->lock);
    context_->box.reset();
}

} // namespace druvel::input
