#pragma once

#include "clipboard/ClipboardScheduling.h"

namespace druvel::clipboard {

// The production timer service: a delayed post on the queue itself, cancelled through the queue's
// work item.
class DispatchClipboardScheduler final : public ClipboardScheduling {
public:
    std::shared_ptr<ClipboardCancellable> schedule(platform::SerialQueue& queue, double delaySeconds,
                                                   std::function<void()> callback) override;

    // Seconds to the queue's microseconds: zero for zero, negative or NaN delays, rounded to the
    // nearest microsecond, saturating for delays beyond what the type holds.
    static std::chrono::microseconds delayFromSeconds(double seconds);

private:
    class Item;
};

} // namespace druvel::clipboard
