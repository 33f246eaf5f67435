#include "clipboard/ClipboardSyncSession.h"

#include "clipboard/ClipboardFeatures.h"

#include <algorithm>
#include <type_traits>
#include <utility>
#include <variant>

namespace druvel::clipboard {

ClipboardSyncSession::ClipboardSyncSession(ClipboardSyncRole role, protocol::FeatureFlags features, Options options,
                                           std::shared_ptr<ClipboardPasteboard> pasteboard,
                                           std::shared_ptr<protocol::MonotonicClock> clock,
                                           std::shared_ptr<ClipboardScheduling> scheduler,
                                           std::shared_ptr<platform::SerialQueue> queue,
                                           ClipboardTransportFeedback transport,
                                           std::function<void(const protocol::SessionMessage&)> send,
                                           std::function<void(const ClipboardSyncEvent&)> onEvent)
    : queue_(std::move(queue)),
      role_(role),
      features_(ClipboardFeatures::negotiated(features)),
      options_(std::move(options)),
      pasteboard_(std::move(pasteboard)),
      clock_(std::move(clock)),
      scheduler_(std::move(scheduler)),
      send_(std::move(send)),
      onEvent_(std::move(onEvent)),
      transport_(std::move(transport)),
      engine_(role, features_, options_.configuration) {}

ClipboardSyncSession::~ClipboardSyncSession() {
    // Late timer callbacks find the session gone through their weak reference; cancelling here only
    // spares the queue the empty runs.
    if (pollTimer_) {
        pollTimer_->cancel();
    }
    if (wakeTimer_) {
        wakeTimer_->cancel();
    }
}

void ClipboardSyncSession::start(std::optional<std::int64_t> initialChangeCount) {
    queue_->post([self = shared_from_this(), initialChangeCount] {
        if (self->started_ || self->stopped_) {
            return;
        }
        self->started_ = true;
        self->engine_.setLastSeenChangeCount(initialChangeCount ? *initialChangeCount
                                                                : self->pasteboard_->changeCount());
        self->armPoll();
    });
}

void ClipboardSyncSession::stop() {
    queue_->post([self = shared_from_this()] {
        if (self->stopped_) {
            return;
        }
        if (self->engine_.outgoingOfferID()) {
            self->transport_.discardUnsent();
        }
        self->stopped_ = true;
        if (self->pollTimer_) {
            self->pollTimer_->cancel();
            self->pollTimer_.reset();
        }
        self->cancelWake();
        self->engine_.reset();
    });
}

void ClipboardSyncSession::receive(protocol::SessionMessage message) {
    queue_->post([self = shared_from_this(), message = std::move(message)] {
        if (!self->isRunning()) {
            return;
        }
        const double now = self->now();
        const std::int64_t unsent = self->unsentBytes();
        self->perform(self->engine_.handle(message, unsent, now));
    });
}

void ClipboardSyncSession::offer(ClipboardContent content, bool pasteOnReceipt) {
    queue_->post([self = shared_from_this(), content = std::move(content), pasteOnReceipt]() mutable {
        if (!self->isRunning()) {
            return;
        }
        const std::int64_t unsent = self->unsentBytes();
        self->perform(self->engine_.offer(std::move(content), ClipboardOfferOrigin::userInitiated(pasteOnReceipt), unsent));
    });
}

void ClipboardSyncSession::withdrawOffer() {
    queue_->post([self = shared_from_this()] {
        if (self->isRunning()) {
            self->perform(self->engine_.withdrawOffer());
        }
    });
}

void ClipboardSyncSession::pollNow() {
    queue_->post([self = shared_from_this()] {
        if (self->isRunning()) {
            self->poll();
        }
    });
}

void ClipboardSyncSession::waitUntilIdle() {
    queue_->runSync([] {});
}

double ClipboardSyncSession::now() const { return static_cast<double>(clock_->now()) / 1'000'000.0; }

std::int64_t ClipboardSyncSession::unsentBytes() const { return transport_.unsentByteCount(); }

void ClipboardSyncSession::perform(const Actions& actions) {
    if (stopped_) {
        return;
    }
    carryOut(actions);
    armWake();
}

void ClipboardSyncSession::carryOut(const Actions& actions) {
    for (const ClipboardSyncAction& action : actions) {
        std::visit(
            [this](const auto& value) {
                using Case = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<Case, ClipboardSyncAction::Send>) {
                    send_(value.message);
                } else if constexpr (std::is_same_v<Case, ClipboardSyncAction::Event>) {
                    onEvent_(value.event);
                } else if constexpr (std::is_same_v<Case, ClipboardSyncAction::DiscardUnsent>) {
                    transport_.discardUnsent();
                } else {
                    const std::optional<std::int64_t> changeCount = pasteboard_->write(value.content);
                    carryOut(engine_.didWrite(value.content, value.offerID, value.pasteOnReceipt, changeCount));
                }
            },
            action.value);
    }
}

void ClipboardSyncSession::armPoll() {
    if (!options_.pollInterval || !isRunning()) {
        return;
    }
    std::weak_ptr<ClipboardSyncSession> weak = weak_from_this();
    pollTimer_ = scheduler_->schedule(*queue_, *options_.pollInterval, [weak] {
        if (auto self = weak.lock()) {
            self->pollFired();
        }
    });
}

void ClipboardSyncSession::pollFired() {
    if (!isRunning()) {
        return;
    }
    poll();
    armPoll();
}

void ClipboardSyncSession::poll() {
    if (!engine_.observeChangeCount(pasteboard_->changeCount())) {
        return;
    }
    const ClipboardReadResult result = pasteboard_->read();
    if (result.is<ClipboardReadResult::Concealed>()) {
        onEvent_(ClipboardSyncEvent::skippedConcealed());
    } else if (const auto* content = std::get_if<ClipboardReadResult::Content>(&result.value)) {
        const std::int64_t unsent = unsentBytes();
        perform(engine_.offer(content->content, ClipboardOfferOrigin::automatic(), unsent));
    }
}

double ClipboardSyncSession::backpressureInterval(std::int64_t backlog, std::optional<double> drainRate,
                                                  const Options& options) {
    const double low = options.backpressureMinInterval;
    const double high = std::max(options.backpressureMinInterval, options.backpressureMaxInterval);
    if (backlog <= 0 || !drainRate) {
        return low;
    }
    if (!(*drainRate > 0)) {
        return high;
    }
    return std::clamp(static_cast<double>(backlog) / (2.0 * *drainRate), low, high);
}

std::optional<double> ClipboardSyncSession::updatedDrainRate(std::optional<double> drainRate,
                                                             std::optional<Backlog> last, std::int64_t backlog,
                                                             double now) {
    if (!last) {
        return drainRate;
    }
    const double elapsed = now - last->time;
    if (elapsed < 0.001 || last->bytes <= 0) {
        return drainRate;
    }
    double sample = static_cast<double>(std::max<std::int64_t>(0, last->bytes - backlog)) / elapsed;
    if (backlog == 0 && drainRate && *drainRate > sample) {
        // The queue ran dry somewhere within the interval: it drained at least as fast as before.
        sample = *drainRate;
    }
    if (!drainRate) {
        return sample;
    }
    return sample * 0.5 + *drainRate * 0.5;
}

void ClipboardSyncSession::cancelWake() {
    if (wakeTimer_) {
        wakeTimer_->cancel();
    }
    wakeTimer_.reset();
    wakeDeadline_.reset();
}

std::optional<double> ClipboardSyncSession::wakeDeadlineFor(double now, std::optional<double> stallDeadline,
                                                           std::optional<std::int64_t> queuedBacklog,
                                                           std::optional<double> drainRate, const Options& options) {
    std::optional<double> stallTime;
    if (stallDeadline) {
        stallTime = std::max(*stallDeadline, now + options.tickInterval);
    }
    if (!queuedBacklog) {
        return stallTime;
    }
    const double paced = now + backpressureInterval(*queuedBacklog, drainRate, options);
    return stallTime ? std::min(paced, *stallTime) : paced;
}

void ClipboardSyncSession::armWake() {
    if (!isRunning()) {
        return;
    }
    const double now = this->now();
    std::optional<std::int64_t> queuedBacklog;
    if (engine_.hasPendingTransfers()) {
        queuedBacklog = unsentBytes();
        lastBacklog_ = Backlog{now, *queuedBacklog};
    } else {
        lastBacklog_.reset();
    }
    const std::optional<double> deadline =
        wakeDeadlineFor(now, engine_.stallDeadline(), queuedBacklog, drainRate_, options_);
    if (!deadline) {
        cancelWake();
        return;
    }
    if (wakeDeadline_ && wakeTimer_ && *wakeDeadline_ <= *deadline) {
        return; // an armed wake-up is never pushed back
    }
    if (wakeTimer_) {
        wakeTimer_->cancel();
    }
    wakeDeadline_ = *deadline;
    std::weak_ptr<ClipboardSyncSession> weak = weak_from_this();
    wakeTimer_ = scheduler_->schedule(*queue_, *deadline - now, [weak] {
        if (auto self = weak.lock()) {
            self->wake();
        }
    });
}

void ClipboardSyncSession::wake() {
    wakeTimer_.reset();
    wakeDeadline_.reset();
    if (!isRunning()) {
        return;
    }
    const double now = this->now();
    const std::int64_t unsent = unsentBytes();
    drainRate_ = updatedDrainRate(drainRate_, lastBacklog_, unsent, now);
    perform(engine_.tick(unsent, now));
}

} // namespace druvel::clipboard
