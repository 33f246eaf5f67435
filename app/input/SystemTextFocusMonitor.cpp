#include "app/input/SystemTextFocusMonitor.h"

#include "app/input/AtspiConnection.h"
#include "app/input/AtspiObserverPlatform.h"
#include "app/input/AtspiTextFocusAccessibility.h"
#include "app/input/QueueTextFocusScheduler.h"
#include "app/input/DisabledTextFocusMonitor.h"
#include "app/input/RandrDisplayBounds.h"
#include "app/input/SystemTextFocusEventSource.h"
#include "app/input/XcbConnection.h"
#include "platform/AsioSerialQueue.h"

namespace druvel::input {

std::shared_ptr<hostcore::TextFocusMonitoring> makeSystemTextFocusMonitor(platform::LogSink log,
                                                                         std::chrono::milliseconds deadline,
                                                                         AXTextFocusMonitor::DisplayBounds displayBounds) {
    auto connection = AtspiConnection::shared(deadline);
    if (!connection) {
        if (log) {
            log(platform::LogLevel::info, "text focus is disabled: the accessibility bus cannot be reached");
        }
        return std::make_shared<DisabledTextFocusMonitor>();
    }
    if (!displayBounds) {
        std::shared_ptr<RandrDisplayBounds> randr;
        try {
            randr = std::make_shared<RandrDisplayBounds>();
        } catch (const std::exception&) {
            // No RandR: each session's display information gives the bounds.
        }
        if (randr) {
            displayBounds = [randr](protocol::DisplayID id) { return randr->bounds(id); };
        }
    }
    return std::make_shared<AXTextFocusMonitor>(
        std::make_shared<platform::AsioSerialQueue>("textfocus.monitor"),
        std::make_shared<AtspiTextFocusAccessibility>(connection),
        std::make_shared<SystemTextFocusEventSource>(std::make_shared<AtspiObserverPlatform>(connection)),
        std::make_shared<QueueTextFocusScheduler>(std::make_shared<QueueTextFocusScheduler::UptimeClock>()),
        std::move(displayBounds));
}

} // namespace druvel::input
