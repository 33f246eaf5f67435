#include "app/input/AXTextFocusMonitor.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace druvel::input {

using protocol::DisplayRect;
using protocol::TextInputKind;

namespace {

constexpr double minusInfinity = -std::numeric_limits<double>::infinity();

bool rectIsEmpty(const DisplayRect& r) { return !(r.size.width > 0) || !(r.size.height > 0); }

// Left and top edges inside, right and bottom edges outside.
bool rectContains(const DisplayRect& r, double x, double y) {
    return x >= r.origin.x && x < r.origin.x + r.size.width && y >= r.origin.y && y < r.origin.y + r.size.height;
}

bool rectsIntersect(const DisplayRect& a, const DisplayRect& b) {
    return a.origin.x < b.origin.x + b.size.width && b.origin.x < a.origin.x + a.size.width &&
           a.origin.y < b.origin.y + b.size.height && b.origin.y < a.origin.y + a.size.height;
}

DisplayRect grown(const DisplayRect& r, double by) {
    return DisplayRect{{r.origin.x - by, r.origin.y - by}, {r.size.width + 2 * by, r.size.height + 2 * by}};
}

// Hundredths, halves away from zero.
double roundedToHundredths(double value) { return std::round(value * 100) / 100; }

DisplayRect relative(const DisplayRect& r, const DisplayRect& bounds) {
    return DisplayRect{{roundedToHundredths(r.origin.x - bounds.origin.x), roundedToHundredths(r.origin.y - bounds.origin.y)},
                       {roundedToHundredths(r.size.width), roundedToHundredths(r.size.height)}};
}

} // namespace

AXTextFocusMonitor::AXTextFocusMonitor(std::shared_ptr<platform::SerialQueue> queue,
                                       std::shared_ptr<TextFocusAccessibility> ax,
                                       std::shared_ptr<TextFocusEventSource> events,
                                       std::shared_ptr<TextFocusScheduling> scheduler, DisplayBounds displayBounds)
    : queue_(std::move(queue)), ax_(std::move(ax)), events_(std::move(events)), scheduler_(std::move(scheduler)),
      displayBounds_(std::move(displayBounds)), lastEvaluation_(minusInfinity), busyUntil_(minusInfinity) {}

std::uint64_t AXTextFocusMonitor::currentGeneration() const {
    std::lock_guard lock(generationLock_);
    return generation_;
}

bool AXTextFocusMonitor::isCurrent(std::uint64_t generation) const {
    return session_ && session_->generation == generation && currentGeneration() == generation;
}

void AXTextFocusMonitor::start(const protocol::DisplayInfo& display,
                               std::function<void(const protocol::TextInputFocus&)> onUpdate) {
    std::uint64_t g = 0;
    {
        std::lock_guard lock(generationLock_);
        g = ++generation_;
    }
    queue_->post([self = shared_from_this(), display, onUpdate = std::move(onUpdate), g]() mutable {
        DRUVEL_ASSERT_ON_QUEUE(*self->queue_);
        self->cancelTimers();
        self->session_ = Session{display, std::move(onUpdate), g};
        self->lastContent_.reset();
        self->lastEvaluation_ = minusInfinity;
        self->busyUntil_ = minusInfinity;
        self->observing_.reset();
        self->windowCache_.reset();
        self->kindCache_.reset();
        std::weak_ptr<AXTextFocusMonitor> weak = self;
        self->events_->start([weak, g](const TextFocusEvent&) {
            auto monitor = weak.lock();
            if (!monitor) {
                return;
            }
            monitor->queue_->post([weak, g] {
                auto inner = weak.lock();
                if (inner && inner->isCurrent(g)) {
                    inner->scheduleEvaluation(0);
                }
            });
        });
        self->scheduleEvaluation(0);
        self->schedulePoll();
    });
}

void AXTextFocusMonitor::updateDisplay(const protocol::DisplayInfo& display) {
    queue_->post([self = shared_from_this(), display] {
        DRUVEL_ASSERT_ON_QUEUE(*self->queue_);
        if (!self->session_) {
            return;
        }
        self->session_->display = display;
        self->scheduleEvaluation(0);
    });
}

void AXTextFocusMonitor::stop() {
    {
        std::lock_guard lock(generationLock_);
        ++generation_;
    }
    queue_->post([self = shared_from_this()] {
        DRUVEL_ASSERT_ON_QUEUE(*self->queue_);
        self->cancelTimers();
        self->events_->stop();
        self->observing_.reset();
        self->windowCache_.reset();
        self->kindCache_.reset();
        self->session_.reset();
    });
}

void AXTextFocusMonitor::scheduleEvaluation(double requested) {
    if (!session_ || evaluationTimer_) {
        return;
    }
    const double delay = std::max(requested, lastEvaluation_ + minimumEvaluationInterval - scheduler_->now());
    const std::uint64_t g = session_->generation;
    std::weak_ptr<AXTextFocusMonitor> weak = weak_from_this();
    evaluationTimer_ = scheduler_->schedule(std::max(0.0, delay), *queue_, [weak, g] {
        auto self = weak.lock();
        if (!self || !self->isCurrent(g)) {
            return;
        }
        self->evaluationTimer_.reset();
        self->evaluate();
    });
}

void AXTextFocusMonitor::schedulePoll() {
    if (!session_) {
        return;
    }
    const std::uint64_t g = session_->generation;
    std::weak_ptr<AXTextFocusMonitor> weak = weak_from_this();
    pollTimer_ = scheduler_->schedule(pollInterval, *queue_, [weak, g] {
        auto self = weak.lock();
        if (!self || !self->isCurrent(g)) {
            return;
        }
        self->scheduleEvaluation(0);
        self->schedulePoll();
    });
}

void AXTextFocusMonitor::cancelTimers() {
    if (pollTimer_) {
        pollTimer_->cancel();
        pollTimer_.reset();
    }
    if (evaluationTimer_) {
        evaluationTimer_->cancel();
        evaluationTimer_.reset();
    }
}

void AXTextFocusMonitor::observe(const std::optional<TextFocusObservationTarget>& target) {
    if (target == observing_) {
        return;
    }
    observing_ = target;
    events_->observe(target);
}

void AXTextFocusMonitor::evaluate() {
    DRUVEL_ASSERT_ON_QUEUE(*queue_);
    if (!session_ || !isCurrent(session_->generation)) {
        return;
    }
    const Session session = *session_;
    const double now = scheduler_->now();
    if (busyUntil_ > now) {
        return;
    }
    lastEvaluation_ = now;
    if (!ax_->isProcessTrusted()) {
        handlePermissionMissing();
        return;
    }

    const TextFocusResolver::BundleIdentifierLookup lookup = [this](std::int32_t pid) {
        return cachedBundleIdentifier(pid);
    };
    std::optional<TextFocusObservationTarget> target;
    TextFocusContent content;
    try {
        const auto focused = TextFocusResolver::focusedElement(*ax_, lookup);
        if (!focused) {
            if (const auto pid = ax_->frontmostApplicationPID()) {
                target = TextFocusObservationTarget{*pid, ax_->applicationElement(*pid), std::nullopt, std::nullopt};
                primeApplication(*pid);
            }
        } else {
            const TextFocusElementRef& element = *focused;
            const auto pid = ax_->processIdentifier(element);
            TextInputKind kind;
            if (kindCache_ && kindCache_->first == element) {
                kind = kindCache_->second;
            } else {
                kind = TextFocusResolver::kind(*ax_, lookup, element, pid);
                kindCache_ = std::make_pair(element, kind);
            }
            bool primingWanted = false;
            if (kind == TextInputKind::none) {
                primingWanted = true;
            } else {
                const auto frame = TextFocusResolver::elementFrame(*ax_, lookup, element);
                const double height = frame ? std::min(TextFocusResolver::maximumCaretHeight, frame->size.height)
                                            : TextFocusResolver::defaultCaretHeight;
                auto caret = TextFocusResolver::caretFromSelectedRange(*ax_, lookup, element, height);
                if (!caret) {
                    caret = TextFocusResolver::caretFromTextMarkers(*ax_, lookup, element, frame, height);
                }
                if (caret && frame && !rectsIntersect(*caret, grown(*frame, caretSlack))) {
                    caret.reset();
                }
                DisplayRect bounds{};
                if (displayBounds_) {
                    bounds = displayBounds_(session.display.id).value_or(DisplayRect{});
                }
                if (rectIsEmpty(bounds)) {
                    bounds = DisplayRect{session.display.arrangementOrigin, session.display.size};
                }
                content.kind = kind;
                if (!caret && !frame) {
                    content.displayID = session.display.id;
                    primingWanted = true;
                } else {
                    const DisplayRect& r = caret ? *caret : *frame;
                    const double midX = r.origin.x + r.size.width / 2;
                    const double midY = r.origin.y + r.size.height / 2;
                    primingWanted = !caret;
                    if (rectContains(bounds, midX, midY)) {
                        content.displayID = session.display.id;
                        if (frame) {
                            content.elementRect = relative(*frame, bounds);
                        }
                        if (caret) {
                            content.caretRect = relative(*caret, bounds);
                        }
                    }
                }
            }
            if (pid) {
                target = TextFocusObservationTarget{*pid, ax_->applicationElement(*pid), std::nullopt, std::nullopt};
                if (kind != TextInputKind::none) {
                    target->focusedElement = element;
                    target->window = cachedWindow(element);
                }
                if (primingWanted) {
                    primeApplication(*pid);
                }
            }
        }
    } catch (const TextFocusResolver::FailureError& failure) {
        if (failure.failure == TextFocusResolver::Failure::busy) {
            busyUntil_ = now + busyPause;
        } else {
            handlePermissionMissing();
        }
        return;
    }
    observe(target);
    publish(content, session);
}

void AXTextFocusMonitor::handlePermissionMissing() {
    if (observing_) {
        observing_.reset();
        events_->observe(std::nullopt);
    }
    windowCache_.reset();
    kindCache_.reset();
}

void AXTextFocusMonitor::publish(const TextFocusContent& content, const Session& session) {
    if (lastContent_ && *lastContent_ == content) {
        return;
    }
    lastContent_ = content;
    ++sequence_; // wraps from 4294967295 to 0
    // Checked again right before the call: a stop that returned meanwhile silences this report.
    if (!isCurrent(session.generation)) {
        return;
    }
    protocol::TextInputFocus focus;
    focus.sequence = sequence_;
    focus.kind = content.kind;
    focus.displayID = content.displayID;
    focus.elementRect = content.elementRect;
    focus.caretRect = content.caretRect;
    session.onUpdate(focus);
}

std::optional<TextFocusElementRef> AXTextFocusMonitor::cachedWindow(const TextFocusElementRef& element) {
    if (windowCache_ && windowCache_->first == element) {
        return windowCache_->second;
    }
    std::optional<TextFocusElementRef> window;
    try {
        const auto value = ax_->copyAttribute("AXWindow", element);
        if (const auto* e = value.as<TextFocusAXValue::Element>()) {
            window = e->value;
        }
    } catch (const TextFocusAXError&) {
    }
    windowCache_ = std::make_pair(element, window);
    return window;
}

std::optional<std::string> AXTextFocusMonitor::cachedBundleIdentifier(std::int32_t pid) {
    if (const auto it = bundleIDs_.find(pid); it != bundleIDs_.end()) {
        return it->second;
    }
    auto answer = ax_->bundleIdentifier(pid);
    if (bundleIDs_.size() > bundleCacheLimit) {
        bundleIDs_.clear();
    }
    bundleIDs_[pid] = answer;
    return answer;
}

void AXTextFocusMonitor::primeApplication(std::int32_t pid) {
    if (!primedPIDs_.insert(pid).second) {
        return;
    }
    const TextFocusElementRef application = ax_->applicationElement(pid);
    try {
        if (ax_->isAttributeSettable("AXManualAccessibility", application)) {
            ax_->setAttribute("AXManualAccessibility", true, application);
            scheduleEvaluation(primingDelay);
        }
    } catch (const TextFocusAXError&) {
    }
}

} // namespace druvel::input
