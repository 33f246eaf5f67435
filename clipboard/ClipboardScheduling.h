#pragma once

#include "platform/SerialQueue.h"

#include <functional>
#include <memory>

namespace druvel::clipboard {

// A callback scheduled through ClipboardScheduling.
class ClipboardCancellable {
public:
    virtual ~ClipboardCancellable() = default;
    // Keeps the callback from running if it has not started; no effect once it has run.
    virtual void cancel() = 0;
};

// The timer service of a clipboard sync.
class ClipboardScheduling {
public:
    virtual ~ClipboardScheduling() = default;
    // Runs `callback` once on `queue` after `delaySeconds` (zero or less counts as zero), unless the
    // returned handle is cancelled first.
    virtual std::shared_ptr<ClipboardCancellable> schedule(platform::SerialQueue& queue, double delaySeconds,
                                                           std::function<void()> callback) = 0;
};

} // namespace druvel::clipboard
