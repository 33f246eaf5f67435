#include "app/input/MacCursorMonitor.h"

#include "protocol/BinaryMessageCodec.h"
#include "protocol/WireError.h"
#include "app/input/CursorImageEncoding.h"

#include <chrono>
#include <ctime>
#include <utility>

namespace druvel::input {

using hostcore::CursorShapeAvailability;
using hostcore::CursorUpdate;

namespace {

// Left and top edges inside, right and bottom edges outside.
bool rectContains(const protocol::DisplayRect& r, const protocol::DisplayPoint& p) {
    return p.x >= r.origin.x && p.x < r.origin.x + r.size.width && p.y >= r.origin.y &&
           p.y < r.origin.y + r.size.height;
}

bool rectIsEmpty(const protocol::DisplayRect& r) {
    return !(r.size.width > 0) || !(r.size.height > 0);
}

// A shape is sent as one control message; one whose image does not fit would be dropped by the
// transport after the monitor had counted it as sent, so the client would never get that image.
bool fitsOneMessage(const protocol::CursorShape& shape) {
    try {
        const Bytes encoded = protocol::BinaryMessageCodec{}.encode(protocol::SessionMessage{shape});
        return static_cast<std::int64_t>(encoded.size()) <= protocol::BinaryMessageCodec::messageLimit;
    } catch (const protocol::WireError&) {
        return false;
    }
}

} // namespace

std::uint64_t MacCursorMonitor::HostClock::now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1'000u;
}

MacCursorMonitor::MacCursorMonitor(std::shared_ptr<platform::SerialQueue> queue,
                                   std::shared_ptr<CursorSystemReading> reader,
                                   std::shared_ptr<protocol::MonotonicClock> clock, bool usesTimer)
    : queue_(std::move(queue)), reader_(std::move(reader)), clock_(std::move(clock)), usesTimer_(usesTimer) {}

std::uint64_t MacCursorMonitor::currentGeneration() const {
    std::lock_guard lock(generationLock_);
    return generation_;
}

void MacCursorMonitor::start(const protocol::DisplayInfo& display,
                             std::function<protocol::InputSequence()> lastApplied,
                             std::function<void(const CursorUpdate&)> onUpdate) {
    std::uint64_t g = 0;
    {
        std::lock_guard lock(generationLock_);
        g = ++generation_;
    }
    queue_->post([self = shared_from_this(), display, lastApplied = std::move(lastApplied),
                  onUpdate = std::move(onUpdate), g]() mutable {
        DRUVEL_ASSERT_ON_QUEUE(*self->queue_);
        self->session_ = Session{display, std::move(lastApplied), std::move(onUpdate), g};
        self->lastPosition_.reset();
        self->laggedSequence_.reset();
        self->currentShapeID_.reset();
        self->sentShapeIDs_.clear();
        self->shapeRefreshPending_ = true;
        self->consecutiveShapeFailures_ = 0;
        CursorShapeAvailability current;
        {
            std::lock_guard lock(self->availabilityLock_);
            current = self->availability_;
        }
        self->deliver(*self->session_, CursorUpdate::shapeAvailability(current));
        if (self->usesTimer_) {
            self->startTimer();
        }
    });
}

void MacCursorMonitor::updateDisplay(const protocol::DisplayInfo& display) {
    queue_->post([self = shared_from_this(), display] {
        DRUVEL_ASSERT_ON_QUEUE(*self->queue_);
        if (!self->session_) {
            return;
        }
        self->session_->display = display;
        self->lastPosition_.reset();
        self->shapeRefreshPending_ = true;
    });
}

void MacCursorMonitor::stop() {
    {
        std::lock_guard lock(generationLock_);
        ++generation_;
    }
    queue_->post([self = shared_from_this()] {
        DRUVEL_ASSERT_ON_QUEUE(*self->queue_);
        if (self->timer_) {
            self->timer_->cancel();
            self->timer_.reset();
        }
        ++self->timerEpoch_;
        self->session_.reset();
    });
}

void MacCursorMonitor::startTimer() {
    if (timer_) {
        timer_->cancel();
        timer_.reset();
    }
    const std::uint64_t epoch = ++timerEpoch_;
    timerTicks_ = 0;
    std::weak_ptr<MacCursorMonitor> weak = weak_from_this();
    timer_ = queue_->postAfter(std::chrono::microseconds(0), [weak, epoch] {
        if (auto self = weak.lock()) {
            self->scheduleTick(epoch);
        }
    });
}

// Runs one tick of the timer of `epoch` and arms the next at the exact 120 Hz cadence (deadlines
// are k × 8,333,333 ns after the first, rounded down to whole microseconds).
void MacCursorMonitor::scheduleTick(std::uint64_t epoch) {
    DRUVEL_ASSERT_ON_QUEUE(*queue_);
    if (epoch != timerEpoch_) {
        return;
    }
    const std::uint64_t k = timerTicks_++;
    const auto at = [](std::uint64_t n) {
        return static_cast<std::int64_t>(n * static_cast<std::uint64_t>(tickIntervalNanoseconds) / 1000u);
    };
    std::weak_ptr<MacCursorMonitor> weak = weak_from_this();
    timer_ = queue_->postAfter(std::chrono::microseconds(at(k + 1) - at(k)), [weak, epoch] {
        if (auto self = weak.lock()) {
            self->scheduleTick(epoch);
        }
    });
    tick();
}

void MacCursorMonitor::tick() {
    DRUVEL_ASSERT_ON_QUEUE(*queue_);
    if (!session_ || session_->generation != currentGeneration()) {
        return;
    }
    const Session& session = *session_;
    ++tickCount_;

    const protocol::InputSequence applied = session.lastApplied();
    const protocol::InputSequence reported = laggedSequence_.value_or(applied);
    laggedSequence_ = applied;

    bool visible = false;
    if (const auto location = reader_->cursorLocation()) {
        protocol::DisplayRect bounds = reader_->displayBounds(session.display.id);
        if (rectIsEmpty(bounds)) {
            bounds = protocol::DisplayRect{session.display.arrangementOrigin, session.display.size};
        }
        visible = reader_->isCursorVisible() && rectContains(bounds, *location);
        const protocol::DisplayPoint relative{location->x - bounds.origin.x, location->y - bounds.origin.y};
        const PositionKey key{session.display.id, relative, visible, reported};
        // Defaulted equality compares the coordinates exactly; a NaN never equals, so it reports.
        if (!lastPosition_ || !(*lastPosition_ == key)) {
            lastPosition_ = key;
            protocol::CursorPosition position;
            position.displayID = session.display.id;
            position.location = relative;
            position.isVisible = visible;
            position.lastAppliedInput = reported;
            position.hostTime = protocol::HostTimestamp{clock_->now()};
            deliver(session, CursorUpdate::position(position));
        }
    }
    refreshShape(session, visible);
}

void MacCursorMonitor::refreshShape(const Session& session, bool visible) {
    if (const auto seed = reader_->cursorSeed()) {
        if (!lastSeed_ || *lastSeed_ != *seed) {
            lastSeed_ = *seed;
            shapeRefreshPending_ = true;
        }
    } else if (tickCount_ % 4 == 0) {
        shapeRefreshPending_ = true;
    }
    if (consecutiveShapeFailures_ > 0 && tickCount_ >= nextShapeRetryTick_) {
        shapeRefreshPending_ = true;
    }
    if (!visible || !shapeRefreshPending_) {
        return;
    }
    shapeRefreshPending_ = false;

    const auto snapshot = reader_->cursorImage(session.display.backingScale);
    const auto identifier = snapshot ? cursorShapeID(*snapshot) : std::nullopt;
    const auto failed = [this] {
        ++consecutiveShapeFailures_;
        nextShapeRetryTick_ = tickCount_ + shapeRetryTicks;
    };

    if (snapshot && identifier) {
        const std::int64_t earlierFailures = consecutiveShapeFailures_;
        consecutiveShapeFailures_ = 0;
        if (currentShapeID_ == *identifier) {
            setAvailability(CursorShapeAvailability::available);
            return;
        }
        protocol::CursorShape shape;
        shape.shapeID = *identifier;
        shape.size = snapshot->pointSize;
        shape.hotspot = snapshot->hotspot;
        const bool firstSight = !sentShapeIDs_.contains(*identifier);
        if (firstSight) {
            shape.pngData = cursorPNGData(snapshot->image);
            // An image too large for one message counts as a failed read: retried, and after
            // repeated failures shapes become unavailable so that the host draws the cursor.
            if (shape.pngData && !fitsOneMessage(shape)) {
                consecutiveShapeFailures_ = earlierFailures;
                failed();
                if (consecutiveShapeFailures_ > unavailableAfterFailures) {
                    setAvailability(CursorShapeAvailability::unavailable);
                }
                return;
            }
            if (!shape.pngData) {
                failed();
                return;
            }
            sentShapeIDs_.insert(*identifier);
        }
        currentShapeID_ = *identifier;
        setAvailability(CursorShapeAvailability::available);
        deliver(session, CursorUpdate::shape(std::move(shape)));
        return;
    }

    failed();
    if (consecutiveShapeFailures_ > unavailableAfterFailures) {
        setAvailability(CursorShapeAvailability::unavailable);
    }
}

void MacCursorMonitor::setAvailability(CursorShapeAvailability value) {
    {
        std::lock_guard lock(availabilityLock_);
        if (availability_ == value) {
            return;
        }
        availability_ = value;
    }
    if (session_) {
        deliver(*session_, CursorUpdate::shapeAvailability(value));
    }
}

void MacCursorMonitor::deliver(const Session& session, const CursorUpdate& update) {
    // Checked right before every report, so a stop that has returned silences even a tick that was
    // already running.
    if (session.generation != currentGeneration()) {
        return;
    }
    session.onUpdate(update);
}

} // namespace druvel::input
