#include "clipboard/DispatchClipboardScheduler.h"

#include "platform/Saturating.h"

#include <cmath>
#include <utility>

namespace druvel::clipboard {

class DispatchClipboardScheduler::Item final : public ClipboardCancellable {
public:
    explicit Item(std::shared_ptr<platform::WorkItem> item) : item(std::move(item)) {}
    void cancel() override { item->cancel(); }

    const std::shared_ptr<platform::WorkItem> item;
};

std::chrono::microseconds DispatchClipboardScheduler::delayFromSeconds(double seconds) {
    if (!(seconds > 0)) {
        return std::chrono::microseconds{0};
    }
    return std::chrono::microseconds{platform::clampToInteger<std::int64_t>(std::round(seconds * 1'000'000.0))};
}

std::shared_ptr<ClipboardCancellable> DispatchClipboardScheduler::schedule(platform::SerialQueue& queue,
                                                                          double delaySeconds,
                                                                          std::function<void()> callback) {
    return std::make_shared<Item>(queue.postAfter(delayFromSeconds(delaySeconds), std::move(callback)));
}

} // namespace druvel::clipboard
