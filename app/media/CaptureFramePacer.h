#pragma once

#include <cstdint>

namespace druvel::media {

// When the capture may grab next. Grabs start on a cadence of one interval (1 / maxFrameRate): each
// deadline is the previous one plus an interval, not counted from the end of the previous grab, so
// the grab's own time does not lower the rate. A grab that starts late by less than an interval
// keeps the cadence (the next one may then follow sooner, catching up); one that starts later than
// that, after a still screen or a stall, starts a new cadence. Deadlines are thus at least an
// interval apart: no stretch of time holds more grabs than the plan, plus the one at its start.
// Times are in nanoseconds.
class CaptureFramePacer {
public:
    // Whether a grab may start at `now`.
    bool due(std::uint64_t now) const { return !started_ || now >= next_; }
    // The next deadline (meaningful once a grab was recorded).
    std::uint64_t next() const { return next_; }
    // Records a grab started at `now`, which must be due.
    void grabbed(std::uint64_t now, std::uint64_t interval) {
        next_ = !started_ || now - next_ >= interval ? now + interval : next_ + interval;
        started_ = true;
    }

private:
    bool started_ = false;
    std::uint64_t next_ = 0;
};

} // namespace druvel::media
