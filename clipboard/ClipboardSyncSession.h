#pragma once

#include "clipboard/ClipboardContent.h"
#include "clipboard/ClipboardPasteboard.h"
#include "clipboard/ClipboardScheduling.h"
#include "clipboard/ClipboardSyncConfiguration.h"
#include "clipboard/ClipboardSyncEngine.h"
#include "clipboard/ClipboardSyncEvent.h"
#include "clipboard/ClipboardSyncRole.h"
#include "clipboard/ClipboardTransportFeedback.h"
#include "platform/SerialQueue.h"
#include "protocol/FeatureFlags.h"
#include "protocol/MessageHash.h"
#include "protocol/MonotonicClock.h"
#include "protocol/SessionMessage.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace druvel::clipboard {

// Runs one ClipboardSyncEngine for one connection, on one serial queue.
//
// Polling: every pollInterval the pasteboard's change count is compared with the last one seen;
// a change made by someone else (not one of the engine's own writes) is read and offered, or
// reported as skippedConcealed when the pasteboard asks clipboard tools to leave it alone. What is
// on the pasteboard at start is never offered.
//
// Wake-up: after every set of actions exactly one timer is armed (or none). While chunks wait in
// the engine, it comes after half the time the transport needs to drain its clipboard backlog at the
// smoothed drain rate, kept within [backpressureMinInterval, backpressureMaxInterval]; while an
// offer from the peer is incoming, no later than its stall deadline (but at least tickInterval
// ahead). An armed wake-up is never pushed back, only brought forward.
//
// Times are seconds: the clock's microseconds divided by 1,000,000. Every timer callback holds the
// session weakly. Must be owned by a std::shared_ptr; public operations hop onto the queue.
class ClipboardSyncSession final : public std::enable_shared_from_this<ClipboardSyncSession> {
public:
    struct Options {
        // Delay between pasteboard polls; without one the session never polls.
        std::optional<double> pollInterval = 0.25;
        // Shortest delay before a stall check while a transfer is incoming.
        double tickInterval = 0.05;
        ClipboardSyncConfiguration configuration;
        // Shortest and longest delay between two chunk-producing wake-ups.
        double backpressureMinInterval = 0.005;
        double backpressureMaxInterval = 0.1;

        Options() = default;
        Options(std::optional<double> pollInterval, double tickInterval, ClipboardSyncConfiguration configuration)
            : pollInterval(pollInterval), tickInterval(tickInterval), configuration(configuration) {}

        bool operator==(const Options&) const = default;
    };

    // The transport backlog measured at an arming while chunks were waiting.
    struct Backlog {
        double time = 0;
        std::int64_t bytes = 0;
        bool operator==(const Backlog&) const = default;
    };

    ClipboardSyncSession(ClipboardSyncRole role, protocol::FeatureFlags features, Options options,
                         std::shared_ptr<ClipboardPasteboard> pasteboard, std::shared_ptr<protocol::MonotonicClock> clock,
                         std::shared_ptr<ClipboardScheduling> scheduler, std::shared_ptr<platform::SerialQueue> queue,
                         ClipboardTransportFeedback transport, std::function<void(const protocol::SessionMessage&)> send,
                         std::function<void(const ClipboardSyncEvent&)> onEvent);
    ~ClipboardSyncSession();

    ClipboardSyncSession(const ClipboardSyncSession&) = delete;
    ClipboardSyncSession& operator=(const ClipboardSyncSession&) = delete;

    // Starts polling. The baseline change count is the given one or, without one, the pasteboard's
    // current count. Ignored once started or stopped.
    void start(std::optional<std::int64_t> initialChangeCount = std::nullopt);
    // Stops for good: discards the transport's unsent clipboard messages if an offer was outgoing,
    // cancels both timers and resets the engine.
    void stop();
    // A clipboard message from the peer.
    void receive(protocol::SessionMessage message);
    // Offers content on a person's request (the client role's send button).
    void offer(ClipboardContent content, bool pasteOnReceipt);
    void withdrawOffer();
    // One poll at once.
    void pollNow();
    // Returns once everything submitted before has run. Never call it from the queue.
    void waitUntilIdle();
    // Runs `body` with the engine on the queue and returns its result. Never call it from the queue.
    template <typename Body>
    auto withEngine(Body&& body) -> std::invoke_result_t<Body, ClipboardSyncEngine&> {
        using Result = std::invoke_result_t<Body, ClipboardSyncEngine&>;
        if constexpr (std::is_void_v<Result>) {
            queue_->runSync([&] { body(engine_); });
        } else {
            std::optional<Result> result;
            queue_->runSync([&] { result.emplace(body(engine_)); });
            return std::move(*result);
        }
    }

    const std::shared_ptr<platform::SerialQueue>& queue() const { return queue_; }
    ClipboardSyncRole role() const { return role_; }
    protocol::FeatureFlags features() const { return features_; }
    const Options& options() const { return options_; }

    // The delay before the next chunk-producing wake-up, for a backlog and the smoothed drain rate
    // (bytes per second): the shortest interval without a backlog or a measured rate, the longest
    // when nothing drains, otherwise half the time to drain the backlog, within the two bounds.
    static double backpressureInterval(std::int64_t backlog, std::optional<double> drainRate, const Options& options);
    // The drain rate after measuring `backlog` at `now`, given the backlog measured at the last
    // arming. Readings closer than a millisecond, or after an empty backlog, change nothing.
    static std::optional<double> updatedDrainRate(std::optional<double> drainRate, std::optional<Backlog> last,
                                                  std::int64_t backlog, double now);

    // When the next wake-up is due, or none when nothing needs one. `stallDeadline` is the incoming
    // offer's last activity plus the stall timeout, when an offer is incoming; `queuedBacklog` is the
    // transport backlog, when chunks are waiting. A stall check comes at least tickInterval ahead.
    static std::optional<double> wakeDeadlineFor(double now, std::optional<double> stallDeadline,
                                                 std::optional<std::int64_t> queuedBacklog,
                                                 std::optional<double> drainRate, const Options& options);

private:
    using Actions = ClipboardSyncEngine::Actions;

    bool isRunning() const { return started_ && !stopped_; }
    double now() const;
    std::int64_t unsentBytes() const;
    void perform(const Actions& actions);
    void carryOut(const Actions& actions);
    void armPoll();
    void pollFired();
    void poll();
    void armWake();
    void wake();
    void cancelWake();

    const std::shared_ptr<platform::SerialQueue> queue_;
    const ClipboardSyncRole role_;
    const protocol::FeatureFlags features_;
    const Options options_;
    const std::shared_ptr<ClipboardPasteboard> pasteboard_;
    const std::shared_ptr<protocol::MonotonicClock> clock_;
    const std::shared_ptr<ClipboardScheduling> scheduler_;
    const std::function<void(const protocol::SessionMessage&)> send_;
    const std::function<void(const ClipboardSyncEvent&)> onEvent_;
    const ClipboardTransportFeedback transport_;
    ClipboardSyncEngine engine_;
    bool started_ = false;
    bool stopped_ = false;
    std::shared_ptr<ClipboardCancellable> pollTimer_;
    std::shared_ptr<ClipboardCancellable> wakeTimer_;
    std::optional<double> wakeDeadline_;
    std::optional<Backlog> lastBacklog_;
    std::optional<double> drainRate_;
};

} // namespace druvel::clipboard

template <>
struct std::hash<druvel::clipboard::ClipboardSyncSession::Options> {
    std::size_t operator()(const druvel::clipboard::ClipboardSyncSession::Options& o) const noexcept {
        return druvel::protocol::FieldHasher{}
            .add(o.pollInterval)
            .add(o.tickInterval)
            .add(std::hash<druvel::clipboard::ClipboardSyncConfiguration>{}(o.configuration))
            .add(o.backpressureMinInterval)
            .add(o.backpressureMaxInterval)
            .value();
    }
};
