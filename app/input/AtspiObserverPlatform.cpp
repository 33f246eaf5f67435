#include "app/input/AtspiObserverPlatform.h"

#include "app/input/TextFocusAXError.h"

#include <atspi/atspi.h>

#include <mutex>
#include <utility>
#include <vector>

namespace druvel::input {

namespace {

struct Registration {
    TextFocusElementRef element;
    std::string notification;
};

class AtspiObserver final : public TextFocusObserverPlatform::Observer {
public:
    AtspiObserver(std::int32_t pid, std::function<void(const std::string&)> callback)
        : pid_(pid), callback_(std::move(callback)) {}

    void add(Registration registration) {
        std::lock_guard guard(lock_);
        registrations_.push_back(std::move(registration));
    }
    void remove(const TextFocusElementRef& element, const std::string& notification) {
        std::lock_guard guard(lock_);
        std::erase_if(registrations_, [&](const Registration& r) {
            return r.element == element && r.notification == notification;
        });
    }

    // On the connection's thread.
    void handle(const AtspiBusEvent& event) {
        if (event.pid != pid_) {
            return;
        }
        const TextFocusElementRef source{event.source};
        const TextFocusElementRef application{AtspiElement::application(pid_)};
        std::vector<std::string> fired;
        {
            std::lock_guard guard(lock_);
            for (const Registration& r : registrations_) {
                const bool onApplication = r.element == application;
                bool match = false;
                switch (event.type) {
                case AtspiBusEvent::Type::focusGained:
                    match = onApplication && r.notification == "AXFocusedUIElementChanged";
                    break;
                case AtspiBusEvent::Type::windowActivated:
                    match = onApplication && r.notification == "AXFocusedWindowChanged";
                    break;
                case AtspiBusEvent::Type::caretMoved:
                    match = r.notification == "AXSelectedTextChanged" && (onApplication || r.element == source);
                    break;
                case AtspiBusEvent::Type::textChanged:
                    match = r.notification == "AXValueChanged" && r.element == source;
                    break;
                case AtspiBusEvent::Type::destroyed:
                    match = r.notification == "AXUIElementDestroyed" && r.element == source;
                    break;
                }
                if (match) {
                    fired.push_back(r.notification);
                    break;
                }
            }
        }
        for (const std::string& name : fired) {
            callback_(name);
        }
    }

    std::uint64_t sinkID = 0;

private:
    const std::int32_t pid_;
    const std::function<void(const std::string&)> callback_;
    std::mutex lock_;
    std::vector<Registration> registrations_;
};

struct ActivationToken {
    std::shared_ptr<AtspiConnection> connection;
    std::uint64_t sinkID = 0;
};

} // namespace

AtspiObserverPlatform::AtspiObserverPlatform(std::shared_ptr<AtspiConnection> connection)
    : connection_(std::move(connection)) {}

// The connection's thread runs from the moment it connected.
void AtspiObserverPlatform::startRunLoopThread() {}

bool AtspiObserverPlatform::isElement(const TextFocusElementRef& element) {
    const auto* e = dynamic_cast<const AtspiElement*>(element.raw.get());
    return e && e->kind() != AtspiElement::Kind::systemWide;
}

std::unique_ptr<TextFocusObserverPlatform::Observer>
AtspiObserverPlatform::createObserver(std::int32_t pid, std::function<void(const std::string&)> callback) {
    if (!connection_ || pid <= 0) {
        return nullptr;
    }
    auto observer = std::make_unique<AtspiObserver>(pid, std::move(callback));
    AtspiObserver* raw = observer.get();
    // The sink is removed (removeObserver) before the observer is destroyed.
    raw->sinkID = connection_->addEventSink([raw](const AtspiBusEvent& event) { raw->handle(event); });
    return observer;
}

std::int32_t AtspiObserverPlatform::addNotification(Observer& observer, const TextFocusElementRef& element,
                                                    const std::string& notification) {
    auto& o = static_cast<AtspiObserver&>(observer);
    const auto* e = dynamic_cast<const AtspiElement*>(element.raw.get());
    if (!e) {
        return TextFocusAXError::codeInvalidUIElement;
    }
    const bool onApplication = e->kind() == AtspiElement::Kind::application;
    bool supported = false;
    if (notification == "AXFocusedUIElementChanged" || notification == "AXFocusedWindowChanged") {
        supported = onApplication;
    } else if (notification == "AXValueChanged" || notification == "AXUIElementDestroyed") {
        supported = !onApplication;
    } else if (notification == "AXSelectedTextChanged") {
        supported = onApplication || connection_->run([e] {
            AtspiText* text = atspi_accessible_get_text_iface(e->object());
            if (!text) {
                return false;
            }
            g_object_unref(text);
            return true;
        });
    }
    if (!supported) {
        return TextFocusAXError::codeNotificationUnsupported;
    }
    o.add({element, notification});
    return 0;
}

void AtspiObserverPlatform::removeNotification(Observer& observer, const TextFocusElementRef& element,
                                               const std::string& notification) {
    static_cast<AtspiObserver&>(observer).remove(element, notification);
}

void AtspiObserverPlatform::removeObserver(Observer& observer) {
    auto& o = static_cast<AtspiObserver&>(observer);
    connection_->removeEventSink(o.sinkID);
    // A sink call that had begun finishes before the observer can go: wait for the thread to pass.
    if (!connection_->isCurrent()) {
        connection_->run([] {});
    }
}

std::shared_ptr<void> AtspiObserverPlatform::addApplicationActivationObserver(std::function<void()> callback) {
    if (!connection_) {
        return nullptr;
    }
    auto token = std::make_shared<ActivationToken>();
    token->connection = connection_;
    token->sinkID = connection_->addEventSink([callback = std::move(callback)](const AtspiBusEvent& event) {
        if (event.type == AtspiBusEvent::Type::windowActivated) {
            callback();
        }
    });
    return token;
}

void AtspiObserverPlatform::removeApplicationActivationObserver(const std::shared_ptr<void>& token) {
    if (auto* t = static_cast<ActivationToken*>(token.get())) {
        t->connection->removeEventSink(t->sinkID);
    }
}

} // namespace druvel::input
