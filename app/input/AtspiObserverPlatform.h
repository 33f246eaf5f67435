#pragma once

// Accessibility observers over AT-SPI2 events. AT-SPI has listeners per event type for the whole
// bus rather than per element, so an observer here is a filter: the events of its process are
// matched against its registrations and named as the text-focus event source expects them:
//
//   focus gained                      → "AXFocusedUIElementChanged" (registered on the application)
//   window activated                  → "AXFocusedWindowChanged" (on the application), and the
//                                        desktop's application activation
//   caret moved                       → "AXSelectedTextChanged" (on the element, or on the
//                                        application for any of its elements)
//   text inserted or deleted          → "AXValueChanged" (on the element)
//   object became defunct             → "AXUIElementDestroyed" (on the element)
//
// Window moves and resizes produce no event ("AXMoved" and "AXResized" are unsupported; the
// monitor's poll sees them), and an element without text cannot report its caret.

#include "app/input/AtspiConnection.h"
#include "app/input/TextFocusObserverPlatform.h"

#include <memory>

namespace druvel::input {

class AtspiObserverPlatform final : public TextFocusObserverPlatform {
public:
    explicit AtspiObserverPlatform(std::shared_ptr<AtspiConnection> connection);

    void startRunLoopThread() override;
    bool isElement(const TextFocusElementRef& element) override;
    std::unique_ptr<Observer> createObserver(std::int32_t pid, std::function<void(const std::string&)> callback) override;
    std::int32_t addNotification(Observer& observer, const TextFocusElementRef& element,
                                 const std::string& notification) override;
    void removeNotification(Observer& observer, const TextFocusElementRef& element,
                            const std::string& notification) override;
    void removeObserver(Observer& observer) override;
    std::shared_ptr<void> addApplicationActivationObserver(std::function<void()> callback) override;
    void removeApplicationActivationObserver(const std::shared_ptr<void>& token) override;

private:
    std::shared_ptr<AtspiConnection> connection_;
};

} // namespace druvel::input
