#pragma once

#include "hostcore/CaptureSource.h"
#include "hostcore/FrameBuffer.h"
#include "platform/SerialQueue.h"

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace druvel::testsupport {

// A capture source driven by the test: it validates configurations like a real source, records
// every call, fails the next start or update when told to, and delivers frames of any size on the
// layer's queue when the test asks.
class ScriptedCaptureSource final : public hostcore::CaptureSource,
                                    public std::enable_shared_from_this<ScriptedCaptureSource> {
public:
    explicit ScriptedCaptureSource(std::shared_ptr<platform::SerialQueue> queue) : queue_(std::move(queue)) {}

    void start(const hostcore::CaptureConfiguration& configuration,
               std::shared_ptr<hostcore::CaptureFrameHandler> handler) override;
    void update(const hostcore::CaptureConfiguration& configuration) override;
    void stop() noexcept override;

    // The next start / update throws this.
    void failNextStart(std::exception_ptr error);
    void failNextUpdate(std::exception_ptr error);
    // Runs inside the next start, after the handler is set and before start returns.
    void duringNextStart(std::function<void()> action);

    // Posts one frame of `size` (the configured output size when none) to the layer's queue.
    void deliver(std::optional<protocol::PixelSize> size = std::nullopt);
    // Delivers at once; the caller must be allowed to run on the layer's queue.
    void deliverNow(std::optional<protocol::PixelSize> size = std::nullopt);
    // The capture ends on its own, as when the system stops it.
    void stopBySystem(std::exception_ptr error);

    bool running() const;
    std::vector<hostcore::CaptureConfiguration> starts() const;
    std::vector<hostcore::CaptureConfiguration> updates() const;
    int stops() const;
    std::optional<hostcore::CaptureConfiguration> configuration() const;
    // Frame buffers handed out and still referenced somewhere.
    std::size_t outstandingFrames() const;

private:
    hostcore::CapturedFrame makeFrame(std::optional<protocol::PixelSize> size);

    const std::shared_ptr<platform::SerialQueue> queue_;
    mutable std::mutex lock_;
    std::shared_ptr<hostcore::CaptureFrameHandler> handler_;
    std::optional<hostcore::CaptureConfiguration> configuration_;
    std::exception_ptr startError_;
    std::exception_ptr updateError_;
    std::function<void()> duringStart_;
    std::vector<hostcore::CaptureConfiguration> starts_;
    std::vector<hostcore::CaptureConfiguration> updates_;
    int stops_ = 0;
    std::uint64_t frameTime_ = 0;
    std::map<std::pair<std::int32_t, std::int32_t>, std::shared_ptr<hostcore::FramePool>> pools_;
};

} // namespace druvel::testsupport
