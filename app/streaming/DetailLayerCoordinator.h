#pragma once

// Detail layer coordination.
//
// Decides when the detail layer is switched on, re-shaped, moved and switched off. Inputs: the
// pipeline's context (display, base plan, detail frame rate, the client's decode budget, the sink)
// and the client's viewport reports, both fed to the DetailPlanner; its target is compared with the
// target last applied: nothing applied and a target → activate; applied and none → deactivate;
// another shape → reshape; the same shape elsewhere → move.
//
// One operation runs at a time, on a worker of its own, while decisions stay on the control queue.
// While the detail layer runs the base layer is capped at DetailTuning::baseFrameRate and gets
// baseBudgetShare of the bit budget and of the bandwidth estimate (the detail layer the rest); off,
// both shares are 1.0 and the base layer gets the sum of both targets back.
//
// Timers: the settle timer at the planner's re-evaluation time; after a failed operation, or a
// stopped detail capture, the detail layer stays off for retryHoldoffMicroseconds (2 s), then the
// retry timer evaluates the planner again. updateContext and shutdown return only once no
// operation runs and none is due; after shutdown nothing is applied any more.

#include "app/streaming/DetailPlanner.h"
#include "app/streaming/DetailRateAllocator.h"
#include "app/streaming/DetailTuning.h"
#include "app/streaming/LayerPipeline.h"
#include "app/streaming/PipelineExecution.h"
#include "app/streaming/PipelineScheduling.h"
#include "app/streaming/StreamPlan.h"
#include "hostcore/EncodedFrameSink.h"
#include "protocol/DisplayInfo.h"
#include "protocol/DisplayMessages.h"
#include "protocol/MonotonicClock.h"
#include "protocol/StreamLayer.h"

#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

namespace druvel::streaming {

class DetailLayerCoordinator final : public std::enable_shared_from_this<DetailLayerCoordinator> {
public:
    // What the pipeline hands over about the base layer.
    struct Context {
        protocol::DisplayInfo display;
        StreamPlan basePlan;
        std::uint16_t frameRate = 0;           // for the detail layer
        std::int64_t maxOutputPixels = 0;      // the client's decode budget
        std::shared_ptr<hostcore::EncodedFrameSink> sink;  // a DetailSinkProxy
    };

    struct Activate {
        DetailTarget target;
        bool operator==(const Activate&) const = default;
    };
    struct Reshape {
        DetailTarget target;
        bool operator==(const Reshape&) const = default;
    };
    struct Move {
        DetailTarget target;
        bool operator==(const Move&) const = default;
    };
    struct Deactivate {
        bool operator==(const Deactivate&) const = default;
    };
    using Operation = std::variant<Activate, Reshape, Move, Deactivate>;

    // Diagnostics.
    struct Statistics {
        std::int64_t activations = 0;
        std::int64_t deactivations = 0;
        std::int64_t reshapes = 0;
        std::int64_t moves = 0;
        std::int64_t failures = 0;
        std::vector<Operation> operations;  // every operation started, in order
        bool operator==(const Statistics&) const = default;
    };

    // How long the detail layer stays off after a failure, microseconds.
    static constexpr std::uint64_t retryHoldoffMicroseconds = 2'000'000;

    static std::shared_ptr<DetailLayerCoordinator> make(std::shared_ptr<LayerPipeline> base,
                                                        std::shared_ptr<LayerPipeline> detail, DetailTuning tuning,
                                                        std::shared_ptr<protocol::MonotonicClock> clock,
                                                        std::shared_ptr<PipelineScheduling> scheduler,
                                                        std::shared_ptr<PipelineExecution> execution,
                                                        PipelineLog log = {});

    // Blocks until the coordinator is idle with the new context (none: the detail layer goes off).
    void updateContext(std::optional<Context> context);
    // Returns at once.
    void handleViewport(const protocol::ViewportUpdate& viewport);
    // Blocks until the detail layer is off; afterwards contexts and viewports are ignored.
    void shutdown();
    // The detail layer's capture ended; returns at once.
    void detailCaptureStopped();
    // The layer's share of the bandwidth estimate; 1.0 when none was set. Any thread.
    double feedbackShare(protocol::StreamLayer layer) const;

    Statistics statistics() const;
    // A target is applied.
    bool isActive() const;

private:
    DetailLayerCoordinator(std::shared_ptr<LayerPipeline> base, std::shared_ptr<LayerPipeline> detail,
                           DetailTuning tuning, std::shared_ptr<protocol::MonotonicClock> clock,
                           std::shared_ptr<PipelineScheduling> scheduler, std::shared_ptr<PipelineExecution> execution,
                           PipelineLog log);

    using Waiter = std::shared_ptr<std::promise<void>>;

    void post(std::function<void(DetailLayerCoordinator&)> work);
    void waitFor(const std::function<void(DetailLayerCoordinator&, Waiter)>& work);

    // On the control queue.
    void contextUpdated(std::optional<Context> context, Waiter waiter);
    void viewportUpdated(const protocol::ViewportUpdate& viewport);
    void shutDownNow(Waiter waiter);
    void captureStopped();
    void scheduleSettle(std::optional<std::uint64_t> deadline);
    void settleFired();
    void retryFired();
    void process();
    std::optional<Operation> nextOperation();
    void finish(const Operation& operation, bool succeeded);
    void block();
    void resumeWaiters();

    // On the worker.
    bool perform(const Operation& operation, const Context& context);
    StreamPlan detailPlan(const DetailTarget& target, const Context& context, std::uint32_t initialBitrate) const;

    void log(PipelineLogLevel level, const std::string& text) const;

    const std::shared_ptr<PipelineExecution> execution_;
    const std::shared_ptr<platform::SerialQueue> queue_;   // decisions
    const std::shared_ptr<platform::SerialQueue> worker_;  // operations on the layers
    const std::shared_ptr<LayerPipeline> base_;
    const std::shared_ptr<LayerPipeline> detail_;
    const std::shared_ptr<protocol::MonotonicClock> clock_;
    const std::shared_ptr<PipelineScheduling> scheduler_;
    const DetailRateAllocator allocator_;
    const PipelineLog log_;

    // Control queue only.
    DetailPlanner planner_;
    std::optional<Context> context_;
    std::optional<DetailTarget> applied_;
    bool inFlight_ = false;
    bool shutDown_ = false;
    std::uint64_t blockedUntil_ = 0;
    std::shared_ptr<PipelineTimer> settleTimer_;
    std::optional<std::uint64_t> settleDeadline_;
    std::shared_ptr<PipelineTimer> retryTimer_;
    std::vector<Waiter> idleWaiters_;
    std::optional<Context> lastContext_;

    struct Shared {
        Statistics stats;
        bool active = false;
        std::map<protocol::StreamLayer, double> feedbackShare;
    };
    mutable std::mutex lock_;
    Shared shared_;
};

} // namespace druvel::streaming
