#include "app/streaming/DetailLayerCoordinator.h"

#include "app/streaming/StreamPlanner.h"

#include <algorithm>
#include <limits>
#include <sstream>
#include <utility>

namespace druvel::streaming {

namespace {

const DetailTarget* targetOf(const DetailLayerCoordinator::Operation& operation) {
    return std::visit(
        [](const auto& op) -> const DetailTarget* {
            if constexpr (requires { op.target; }) {
                return &op.target;
            } else {
                return nullptr;
            }
        },
        operation);
}

std::string rectText(const protocol::DisplayRect& rect) {
    std::ostringstream text;
    text << "(" << rect.origin.x << ", " << rect.origin.y << ", " << rect.size.width << ", " << rect.size.height << ")";
    return text.str();
}

} // namespace

std::shared_ptr<DetailLayerCoordinator> DetailLayerCoordinator::make(
    std::shared_ptr<LayerPipeline> base, std::shared_ptr<LayerPipeline> detail, DetailTuning tuning,
    std::shared_ptr<protocol::MonotonicClock> clock, std::shared_ptr<PipelineScheduling> scheduler,
    std::shared_ptr<PipelineExecution> execution, PipelineLog log) {
    return std::shared_ptr<DetailLayerCoordinator>(new DetailLayerCoordinator(
        std::move(base), std::move(detail), tuning, std::move(clock), std::move(scheduler), std::move(execution),
        std::move(log)));
}

DetailLayerCoordinator::DetailLayerCoordinator(std::shared_ptr<LayerPipeline> base,
                                               std::shared_ptr<LayerPipeline> detail, DetailTuning tuning,
                                               std::shared_ptr<protocol::MonotonicClock> clock,
                                               std::shared_ptr<PipelineScheduling> scheduler,
                                               std::shared_ptr<PipelineExecution> execution, PipelineLog log)
    : execution_(std::move(execution)),
      queue_(execution_->makeQueue("stream.detail.control")),
      worker_(execution_->makeQueue("stream.detail.work")),
      base_(std::move(base)),
      detail_(std::move(detail)),
      clock_(std::move(clock)),
      scheduler_(std::move(scheduler)),
      allocator_{tuning},
      log_(std::move(log)),
      planner_(tuning) {}

void DetailLayerCoordinator::log(PipelineLogLevel level, const std::string& text) const {
    if (log_) {
        log_(level, "detail", text);
    }
}

void DetailLayerCoordinator::post(std::function<void(DetailLayerCoordinator&)> work) {
    queue_->post([weak = weak_from_this(), work = std::move(work)] {
        if (auto self = weak.lock()) {
            work(*self);
        }
    });
}

void DetailLayerCoordinator::waitFor(const std::function<void(DetailLayerCoordinator&, Waiter)>& work) {
    auto waiter = std::make_shared<std::promise<void>>();
    std::shared_future<void> idle = waiter->get_future().share();
    // The caller keeps the coordinator alive while it waits.
    queue_->post([self = shared_from_this(), work, waiter] { work(*self, waiter); });
    execution_->wait(idle);
}

// --- Public operations --------------------------------------------------------------------------

void DetailLayerCoordinator::updateContext(std::optional<Context> context) {
    waitFor([context = std::move(context)](DetailLayerCoordinator& self, Waiter waiter) {
        self.contextUpdated(context, std::move(waiter));
    });
}

void DetailLayerCoordinator::handleViewport(const protocol::ViewportUpdate& viewport) {
    post([viewport](DetailLayerCoordinator& self) { self.viewportUpdated(viewport); });
}

void DetailLayerCoordinator::shutdown() {
    waitFor([](DetailLayerCoordinator& self, Waiter waiter) { self.shutDownNow(std::move(waiter)); });
}

void DetailLayerCoordinator::detailCaptureStopped() {
    post([](DetailLayerCoordinator& self) { self.captureStopped(); });
}

double DetailLayerCoordinator::feedbackShare(protocol::StreamLayer layer) const {
    std::lock_guard hold(lock_);
    const auto found = shared_.feedbackShare.find(layer);
    return found == shared_.feedbackShare.end() ? 1.0 : found->second;
}

DetailLayerCoordinator::Statistics DetailLayerCoordinator::statistics() const {
    std::lock_guard hold(lock_);
    return shared_.stats;
}

bool DetailLayerCoordinator::isActive() const {
    std::lock_guard hold(lock_);
    return shared_.active;
}

// --- Control queue ------------------------------------------------------------------------------

void DetailLayerCoordinator::contextUpdated(std::optional<Context> context, Waiter waiter) {
    DRUVEL_ASSERT_ON_QUEUE(*queue_);
    if (shutDown_) {
        waiter->set_value();
        return;
    }
    context_ = std::move(context);
    std::optional<DetailContext> planning;
    if (context_) {
        planning = DetailContext{context_->display, context_->basePlan.encodedSize, context_->basePlan.showsCursor,
                                 context_->maxOutputPixels};
    }
    scheduleSettle(planner_.setContext(planning, clock_->now()));
    idleWaiters_.push_back(std::move(waiter));
    process();
}

void DetailLayerCoordinator::viewportUpdated(const protocol::ViewportUpdate& viewport) {
    DRUVEL_ASSERT_ON_QUEUE(*queue_);
    if (shutDown_) {
        return;
    }
    scheduleSettle(planner_.updateViewport(viewport, clock_->now()));
    process();
}

void DetailLayerCoordinator::shutDownNow(Waiter waiter) {
    DRUVEL_ASSERT_ON_QUEUE(*queue_);
    shutDown_ = true;
    if (settleTimer_) {
        settleTimer_->cancel();
        settleTimer_.reset();
    }
    settleDeadline_.reset();
    if (retryTimer_) {
        retryTimer_->cancel();
        retryTimer_.reset();
    }
    planner_.setContext(std::nullopt, clock_->now());
    idleWaiters_.push_back(std::move(waiter));
    process();
}

void DetailLayerCoordinator::captureStopped() {
    DRUVEL_ASSERT_ON_QUEUE(*queue_);
    if (!applied_) {
        return;
    }
    log(PipelineLogLevel::error, "detail capture stopped; detail layer off for a while");
    block();
    process();
}

void DetailLayerCoordinator::scheduleSettle(std::optional<std::uint64_t> deadline) {
    DRUVEL_ASSERT_ON_QUEUE(*queue_);
    if (deadline == settleDeadline_) {
        return;
    }
    if (settleTimer_) {
        settleTimer_->cancel();
        settleTimer_.reset();
    }
    settleDeadline_ = deadline;
    if (!deadline || shutDown_) {
        return;
    }
    const std::uint64_t now = clock_->now();
    const std::uint64_t delay = *deadline > now ? *deadline - now : 0;
    settleTimer_ = scheduler_->schedule(delay, *queue_, [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->settleFired();
        }
    });
}

void DetailLayerCoordinator::settleFired() {
    settleDeadline_.reset();
    settleTimer_.reset();
    scheduleSettle(planner_.evaluate(clock_->now()));
    process();
}

void DetailLayerCoordinator::retryFired() {
    retryTimer_.reset();
    scheduleSettle(planner_.evaluate(clock_->now()));
    process();
}

std::optional<DetailLayerCoordinator::Operation> DetailLayerCoordinator::nextOperation() {
    std::optional<DetailTarget> desired;
    if (!shutDown_ && context_ && clock_->now() >= blockedUntil_) {
        desired = planner_.target;
    }
    if (!applied_) {
        if (!desired) {
            return std::nullopt;
        }
        return Activate{*desired};
    }
    if (!desired) {
        return Deactivate{};
    }
    if (!(desired->shape == applied_->shape)) {
        return Reshape{*desired};
    }
    if (!(desired->sourceRect == applied_->sourceRect)) {
        return Move{*desired};
    }
    return std::nullopt;
}

void DetailLayerCoordinator::resumeWaiters() {
    auto waiters = std::exchange(idleWaiters_, {});
    for (auto& waiter : waiters) {
        waiter->set_value();
    }
}

void DetailLayerCoordinator::process() {
    DRUVEL_ASSERT_ON_QUEUE(*queue_);
    if (inFlight_) {
        return;
    }
    const auto operation = nextOperation();
    if (!operation) {
        resumeWaiters();
        return;
    }
    std::optional<Context> context = context_;
    if (!context && applied_) {
        context = lastContext_;
    }
    if (!context) {
        resumeWaiters();
        return;
    }
    inFlight_ = true;
    lastContext_ = context;
    {
        std::lock_guard hold(lock_);
        shared_.stats.operations.push_back(*operation);
    }
    // The operation keeps the coordinator alive until its result is back on the control queue.
    worker_->post([self = shared_from_this(), operation = *operation, context = *context] {
        const bool succeeded = self->perform(operation, context);
        self->queue_->post([self, operation, succeeded] { self->finish(operation, succeeded); });
    });
}

void DetailLayerCoordinator::finish(const Operation& operation, bool succeeded) {
    DRUVEL_ASSERT_ON_QUEUE(*queue_);
    inFlight_ = false;
    if (std::holds_alternative<Deactivate>(operation)) {
        applied_.reset();
    } else if (succeeded) {
        applied_ = *targetOf(operation);
    } else {
        block();
    }
    {
        std::lock_guard hold(lock_);
        shared_.active = applied_.has_value();
    }
    process();
}

void DetailLayerCoordinator::block() {
    blockedUntil_ = clock_->now() + retryHoldoffMicroseconds;
    {
        std::lock_guard hold(lock_);
        ++shared_.stats.failures;
    }
    if (retryTimer_) {
        retryTimer_->cancel();
    }
    retryTimer_ = scheduler_->schedule(retryHoldoffMicroseconds, *queue_, [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->retryFired();
        }
    });
}

// --- Worker -------------------------------------------------------------------------------------

StreamPlan DetailLayerCoordinator::detailPlan(const DetailTarget& target, const Context& context,
                                              std::uint32_t initialBitrate) const {
    StreamPlan plan;
    plan.codec = context.basePlan.codec;
    plan.chroma = context.basePlan.chroma;
    plan.encodedSize = target.shape.outputSize;
    plan.frameRate = context.frameRate;
    plan.limits = StreamPlanner::bitrateLimits(plan.codec, plan.encodedSize, plan.frameRate);
    plan.initialBitrate = std::min(std::max(initialBitrate, plan.limits.minimum), plan.limits.maximum);
    plan.enableLTR = context.basePlan.enableLTR;
    plan.showsCursor = target.shape.showsCursor;
    plan.sourceRect = target.sourceRect;
    return plan;
}

bool DetailLayerCoordinator::perform(const Operation& operation, const Context& context) {
    const auto& tuning = allocator_.tuning;
    if (const auto* activate = std::get_if<Activate>(&operation)) {
        const auto split = allocator_.split(base_->targetBitrate());
        const auto plan = detailPlan(activate->target, context, split.detail);
        try {
            detail_->start(context.display, plan, context.sink);
        } catch (...) {
            log(PipelineLogLevel::error, "detail start failed: " + describeError(std::current_exception()));
            return false;
        }
        {
            std::lock_guard hold(lock_);
            shared_.feedbackShare = {{protocol::StreamLayer::base, tuning.baseBudgetShare},
                                     {protocol::StreamLayer::detail, 1.0 - tuning.baseBudgetShare}};
            ++shared_.stats.activations;
        }
        try {
            base_->applyAllocation(LayerAllocation{tuning.baseFrameRate, tuning.baseBudgetShare, tuning.baseBudgetShare},
                                   split.base);
        } catch (...) {
            // The base layer keeps its previous allocation; the detail layer runs all the same.
        }
        log(PipelineLogLevel::info, "detail on " + std::to_string(plan.encodedSize.width) + "x" +
                                        std::to_string(plan.encodedSize.height) + " rect=" + rectText(plan.sourceRect));
        return true;
    }
    if (const auto* reshape = std::get_if<Reshape>(&operation)) {
        auto plan = detailPlan(reshape->target, context, 0);
        plan.initialBitrate = StreamPlanner::initialBitrate(plan.codec, plan.encodedSize, plan.frameRate);
        try {
            detail_->reconfigure(context.display, plan);
        } catch (...) {
            log(PipelineLogLevel::error, "detail re-plan failed: " + describeError(std::current_exception()));
            return false;
        }
        std::lock_guard hold(lock_);
        ++shared_.stats.reshapes;
        return true;
    }
    if (const auto* move = std::get_if<Move>(&operation)) {
        try {
            detail_->moveSource(move->target.sourceRect);
        } catch (...) {
            log(PipelineLogLevel::error, "detail move failed: " + describeError(std::current_exception()));
            return false;
        }
        std::lock_guard hold(lock_);
        ++shared_.stats.moves;
        return true;
    }
    // Deactivate: always succeeds.
    const std::uint64_t detailTarget = detail_->targetBitrate();
    const std::uint64_t baseTarget = base_->targetBitrate();
    detail_->deactivate();
    {
        std::lock_guard hold(lock_);
        shared_.feedbackShare = {{protocol::StreamLayer::base, 1.0}, {protocol::StreamLayer::detail, 1.0}};
        ++shared_.stats.deactivations;
    }
    try {
        base_->applyAllocation(LayerAllocation{std::nullopt, 1.0, 1.0},
                               static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                   detailTarget + baseTarget, std::numeric_limits<std::uint32_t>::max())));
    } catch (...) {
        // Ignored: the detail layer is off either way.
    }
    log(PipelineLogLevel::info, "detail off");
    return true;
}

} // namespace druvel::streaming
