#pragma once

// Samples the system cursor 120 times a second for a client that draws the pointer itself.
//
// Each tick reads the pointer's location and reports a position when the display, the location
// relative to the display, the visibility or the applied input sequence changed. The sequence
// reported is the one read at the previous tick (the input the sample can already reflect). The
// shape is re-read when the cursor's change counter moves (every fourth tick when there is none)
// and only while the cursor is visible on the display; a shape is named by a hash of its pixels and
// its PNG goes out only the first time the name appears in a session. Failed reads are retried 15
// ticks later; after more than two in a row shapes are reported unavailable (the host then draws
// the cursor into the video) until a read succeeds again.
//
// start, updateDisplay and stop may be called from any thread and return at once. A generation
// number taken by start and bumped by stop is checked again right before every report, so nothing
// of a stopped session reaches the owner once stop has returned.

#include "app/input/CursorSystemReading.h"
#include "hostcore/CursorMonitoring.h"
#include "platform/SerialQueue.h"
#include "protocol/MonotonicClock.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace druvel::input {

class MacCursorMonitor final : public hostcore::CursorMonitoring,
                               public std::enable_shared_from_this<MacCursorMonitor> {
public:
    // 120 Hz.
    static constexpr std::int64_t tickIntervalNanoseconds = 8'333'333;
    // Ticks between a failed shape read and its retry.
    static constexpr std::int64_t shapeRetryTicks = 15;
    // Failed reads in a row above which shapes are unavailable.
    static constexpr std::int64_t unavailableAfterFailures = 2;

    // The uptime clock in microseconds.
    class HostClock final : public protocol::MonotonicClock {
    public:
        std::uint64_t now() override;
    };

    // Must be owned by a std::shared_ptr (the timer holds the monitor weakly). `queue` is the
    // monitor's own ("cursor.monitor"); with `usesTimer` false nothing ticks unless tick() is run.
    MacCursorMonitor(std::shared_ptr<platform::SerialQueue> queue, std::shared_ptr<CursorSystemReading> reader,
                     std::shared_ptr<protocol::MonotonicClock> clock, bool usesTimer);

    void start(const protocol::DisplayInfo& display, std::function<protocol::InputSequence()> lastApplied,
               std::function<void(const hostcore::CursorUpdate&)> onUpdate) override;
    void updateDisplay(const protocol::DisplayInfo& display) override;
    void stop() override;

    // One sample; on the monitor's queue only.
    void tick();

private:
    struct Session {
        protocol::DisplayInfo display;
        std::function<protocol::InputSequence()> lastApplied;
        std::function<void(const hostcore::CursorUpdate&)> onUpdate;
        std::uint64_t generation = 0;
    };

    struct PositionKey {
        protocol::DisplayID displayID;
        protocol::DisplayPoint location;
        bool isVisible = false;
        protocol::InputSequence sequence;

        bool operator==(const PositionKey&) const = default;
    };

    void startTimer();
    void scheduleTick(std::uint64_t timerEpoch);
    void refreshShape(const Session& session, bool visible);
    void setAvailability(hostcore::CursorShapeAvailability value);
    void deliver(const Session& session, const hostcore::CursorUpdate& update);
    std::uint64_t currentGeneration() const;

    const std::shared_ptr<platform::SerialQueue> queue_;
    const std::shared_ptr<CursorSystemReading> reader_;
    const std::shared_ptr<protocol::MonotonicClock> clock_;
    const bool usesTimer_;

    // Confined to the queue.
    std::optional<Session> session_;
    std::shared_ptr<platform::WorkItem> timer_;
    std::uint64_t timerEpoch_ = 0; // a tick of an older timer does nothing and schedules nothing
    std::uint64_t timerTicks_ = 0; // ticks of the current timer, to keep the 120 Hz cadence exact
    std::optional<PositionKey> lastPosition_;
    std::optional<protocol::InputSequence> laggedSequence_;
    std::int64_t tickCount_ = 0;
    std::optional<std::int64_t> lastSeed_;
    bool shapeRefreshPending_ = true;
    std::optional<std::uint32_t> currentShapeID_;
    std::set<std::uint32_t> sentShapeIDs_;
    std::int64_t consecutiveShapeFailures_ = 0;
    std::int64_t nextShapeRetryTick_ = 0;

    mutable std::mutex generationLock_;
    std::uint64_t generation_ = 0;
    mutable std::mutex availabilityLock_;
    hostcore::CursorShapeAvailability availability_ = hostcore::CursorShapeAvailability::available;
};

} // namespace druvel::input
