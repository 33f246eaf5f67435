#include "transport/ConnectCancellation.h"

#include <utility>

namespace druvel::transport {

void ConnectCancellation::cancel() {
    std::function<void()> handler;
    {
        std::lock_guard guard(lock_);
        if (cancelled_) {
            return;
        }
        cancelled_ = true;
        handler = std::exchange(handler_, nullptr);
    }
    if (handler) {
        handler();
    }
}

bool ConnectCancellation::isCancelled() const {
    std::lock_guard guard(lock_);
    return cancelled_;
}

void ConnectCancellation::setHandler(std::function<void()> handler) {
    {
        std::lock_guard guard(lock_);
        if (!cancelled_) {
            handler_ = std::move(handler);
            return;
        }
    }
    handler();
}

void ConnectCancellation::removeHandler() {
    std::lock_guard guard(lock_);
    handler_ = nullptr;
}

} // namespace druvel::transport
