#pragma once

#include "app/media/SyntheticFrameRenderer.h"
#include "hostcore/CaptureSource.h"
#include "platform/SerialQueue.h"
#include "protocol/MonotonicClock.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

namespace druvel::media {

// A capture source that delivers a generated page instead of the screen: sharp text, thin glyphs
// and high-contrast colour edges, scrolled, scrolled for a while and then still, or shown once.
// It needs no display and no permission, ignores the display, cursor and pixel-format settings,
// and delivers NV12 frames of the output size from a timer on its own serial queue, on which every
// operation runs too. It never stops by itself.
class SyntheticCaptureSource final : public hostcore::CaptureSource,
                                     public std::enable_shared_from_this<SyntheticCaptureSource> {
public:
    struct Scrolling {
        std::int64_t pixelsPerFrame = 0;
        bool operator==(const Scrolling&) const = default;
    };
    // Frames while frameIndex < frames (only the first when frames ≤ 0), then nothing.
    struct ScrollThenIdle {
        std::int64_t pixelsPerFrame = 0;
        std::int64_t frames = 0;
        bool operator==(const ScrollThenIdle&) const = default;
    };
    struct StaticPicture {
        bool operator==(const StaticPicture&) const = default;
    };
    using Motion = std::variant<Scrolling, ScrollThenIdle, StaticPicture>;

    // `clock` stamps capture times (the media clock by default).
    static std::shared_ptr<SyntheticCaptureSource> make(std::shared_ptr<platform::SerialQueue> queue,
                                                         Motion motion = Scrolling{4},
                                                         std::shared_ptr<protocol::MonotonicClock> clock = nullptr);
    ~SyntheticCaptureSource() override;

    void start(const hostcore::CaptureConfiguration& configuration,
               std::shared_ptr<hostcore::CaptureFrameHandler> handler) override;
    void update(const hostcore::CaptureConfiguration& configuration) override;
    void stop() noexcept override;

    // Frames handed to the handler so far.
    std::uint64_t delivered() const { return delivered_.load(); }
    // The timer's period in nanoseconds (1e9 / maxFrameRate, rounded down); 0 when stopped.
    std::uint64_t timerInterval() const;

private:
    SyntheticCaptureSource(std::shared_ptr<platform::SerialQueue> queue, Motion motion,
                           std::shared_ptr<protocol::MonotonicClock> clock);

    void schedule(std::chrono::microseconds delay);
    void deliverNextFrame();

    const std::shared_ptr<platform::SerialQueue> queue_;
    const Motion motion_;
    const std::shared_ptr<protocol::MonotonicClock> clock_;

    // Touched only on queue_.
    std::shared_ptr<platform::WorkItem> timer_;
    std::uint64_t intervalNanoseconds_ = 0;
    std::unique_ptr<SyntheticFrameRenderer> renderer_;
    std::shared_ptr<hostcore::CaptureFrameHandler> handler_;
    std::optional<hostcore::CaptureConfiguration> configuration_;
    std::int64_t frameIndex_ = 0;

    std::atomic<std::uint64_t> delivered_{0};
};

} // namespace druvel::media
