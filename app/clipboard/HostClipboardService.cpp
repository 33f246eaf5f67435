#include "app/clipboard/HostClipboardService.h"

#include "app/clipboard/ClipboardHostSync.h"
#include "clipboard/ClipboardFeatures.h"
#include "clipboard/DispatchClipboardScheduler.h"
#include "platform/AsioSerialQueue.h"
#include "transport/RawMonotonicClock.h"

#include <utility>

namespace druvel::appclipboard {

HostClipboardService::HostClipboardService(PasteboardFactory makePasteboard,
                                           std::shared_ptr<clipboard::ClipboardScheduling> scheduler,
                                           std::shared_ptr<protocol::MonotonicClock> clock,
                                           clipboard::ClipboardSyncSession::Options options,
                                           std::shared_ptr<hostcore::InputInjecting> injector, QueueFactory makeQueue)
    : makePasteboard(std::move(makePasteboard)),
      scheduler(std::move(scheduler)),
      clock(std::move(clock)),
      options(std::move(options)),
      injector_(std::move(injector)),
      makeQueue_(std::move(makeQueue)) {}

std::shared_ptr<hostcore::ClipboardSyncing> HostClipboardService::makeSync(protocol::FeatureFlags features,
                                                                           hostcore::ClipboardSessionLinks links) {
    ClipboardHostSync::Parts parts;
    parts.features = features;
    parts.links = std::move(links);
    parts.injector = injector_;
    parts.makePasteboard = makePasteboard;
    parts.clock = clock;
    parts.scheduler = scheduler;
    parts.options = options;
    if (clipboard::ClipboardFeatures::negotiated(features).rawValue != 0) {
        parts.queue = makeQueue_(queueLabel);
    }
    return std::make_shared<ClipboardHostSync>(std::move(parts));
}

std::shared_ptr<HostClipboardService> makeHostClipboardService(HostClipboardService::PasteboardFactory makePasteboard,
                                                               std::shared_ptr<hostcore::InputInjecting> injector,
                                                               std::shared_ptr<protocol::MonotonicClock> clock) {
    if (!clock) {
        clock = std::make_shared<transport::RawMonotonicClock>();
    }
    return std::make_shared<HostClipboardService>(
        std::move(makePasteboard), std::make_shared<clipboard::DispatchClipboardScheduler>(), std::move(clock),
        HostClipboardService::hostOptions(), std::move(injector),
        [](std::string label) { return std::make_shared<platform::AsioSerialQueue>(std::move(label)); });
}

} // namespace druvel::appclipboard
