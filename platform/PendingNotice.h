#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace druvel::platform {

// Something a component found that its owner must hear of once (a stored file or item it could not
// read and set aside), raised while the component holds its own lock and delivered after it let
// go, so that the handler never runs under that lock. A notice raised before anyone listens waits
// for the handler and is delivered when it is set. Safe from any thread; the handler runs on the
// thread that delivers.
template <typename Value>
class PendingNotice {
public:
    using Handler = std::function<void(const Value&)>;

    // Sets the handler and delivers a notice that was waiting for it.
    void setHandler(Handler handler) {
        {
            std::lock_guard lock(lock_);
            handler_ = std::move(handler);
        }
        deliver();
    }

    // Keeps `value` for the next delivery (a later value replaces one not yet delivered).
    void raise(Value value) {
        std::lock_guard lock(lock_);
        pending_ = std::move(value);
    }

    // Hands a waiting notice to the handler, once. Call it without the component's own lock.
    void deliver() {
        std::optional<Value> value;
        Handler handler;
        {
            std::lock_guard lock(lock_);
            if (!handler_ || !pending_) {
                return;
            }
            value = std::exchange(pending_, std::nullopt);
            handler = handler_;
        }
        handler(*value);
    }

    // Delivers when it goes out of scope: declared before the component's lock guard, it runs
    // right after that lock is released, on every way out (a throw included).
    class DeliveryAfterUnlock {
    public:
        explicit DeliveryAfterUnlock(PendingNotice& notice) : notice_(notice) {}
        DeliveryAfterUnlock(const DeliveryAfterUnlock&) = delete;
        DeliveryAfterUnlock& operator=(const DeliveryAfterUnlock&) = delete;
        ~DeliveryAfterUnlock() { notice_.deliver(); }

    private:
        PendingNotice& notice_;
    };

private:
    std::mutex lock_;
    std::optional<Value> pending_;
    Handler handler_;
};

} // namespace druvel::platform
