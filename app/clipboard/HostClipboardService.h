#pragma once

#include "clipboard/ClipboardPasteboard.h"
#include "clipboard/ClipboardScheduling.h"
#include "clipboard/ClipboardSyncSession.h"
#include "hostcore/ClipboardHostService.h"
#include "hostcore/InputInjecting.h"
#include "platform/SerialQueue.h"
#include "protocol/MonotonicClock.h"

#include <functional>
#include <memory>
#include <string>

namespace druvel::appclipboard {

// The host's clipboard service: built once by the composition root, it makes one
// ClipboardHostSync per active client session, each on a fresh "druvel.clipboard" queue with a
// fresh pasteboard adapter. The controller decides when a sync runs (an active, not torn down
// session whose agreed features hold a clipboard bit, one sync at a time); a sync made for features
// without clipboard bits stays inert.
class HostClipboardService final : public hostcore::ClipboardHostService {
public:
    using PasteboardFactory = std::function<std::shared_ptr<clipboard::ClipboardPasteboard>()>;
    using QueueFactory = std::function<std::shared_ptr<platform::SerialQueue>(std::string label)>;

    static constexpr const char* queueLabel = "druvel.clipboard";

    // Polls every 0.25 s, checks stalls at least 0.05 s ahead, default limits, wake-ups paced
    // between 0.005 s and 0.1 s.
    static clipboard::ClipboardSyncSession::Options hostOptions() {
        return {0.25, 0.05, clipboard::ClipboardSyncConfiguration{}};
    }

    HostClipboardService(PasteboardFactory makePasteboard, std::shared_ptr<clipboard::ClipboardScheduling> scheduler,
                         std::shared_ptr<protocol::MonotonicClock> clock,
                         clipboard::ClipboardSyncSession::Options options,
                         std::shared_ptr<hostcore::InputInjecting> injector, QueueFactory makeQueue);

    std::shared_ptr<hostcore::ClipboardSyncing> makeSync(protocol::FeatureFlags features,
                                                         hostcore::ClipboardSessionLinks links) override;

    const PasteboardFactory makePasteboard;
    const std::shared_ptr<clipboard::ClipboardScheduling> scheduler;
    const std::shared_ptr<protocol::MonotonicClock> clock;
    const clipboard::ClipboardSyncSession::Options options;

private:
    const std::shared_ptr<hostcore::InputInjecting> injector_;
    const QueueFactory makeQueue_;
};

// The production service: the given pasteboard factory and injector, timers on the queue itself,
// the transport's raw monotonic clock unless another is given, hostOptions(), and one Asio queue
// per sync.
std::shared_ptr<HostClipboardService> makeHostClipboardService(
    HostClipboardService::PasteboardFactory makePasteboard, std::shared_ptr<hostcore::InputInjecting> injector,
    std::shared_ptr<protocol::MonotonicClock> clock = nullptr);

} // namespace druvel::appclipboard
