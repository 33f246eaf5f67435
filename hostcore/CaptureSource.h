#pragma once

#include "hostcore/CaptureConfiguration.h"
#include "hostcore/CapturedFrame.h"

#include <exception>
#include <memory>

namespace druvel::hostcore {

class CaptureSource;

// Receives a capture source's output. didCaptureFrame runs on the layer's capture queue;
// didStopCapture on whatever thread noticed the end of capture, so the handler hops to its own
// queue before it touches its state.
class CaptureFrameHandler {
public:
    virtual ~CaptureFrameHandler() = default;

    // One complete frame.
    virtual void didCaptureFrame(CaptureSource& source, const CapturedFrame& frame) = 0;
    // Capture ended on its own; the error says why.
    virtual void didStopCapture(CaptureSource& source, std::exception_ptr error) = 0;
};

// Produces the frames of one display for one layer. start and update block until the capture
// runs with the new configuration and throw the capture error when it cannot.
class CaptureSource {
public:
    virtual ~CaptureSource() = default;

    // Validates the configuration, checks the screen-recording permission, finds the display and
    // starts capturing; from then on every frame goes to the handler.
    virtual void start(const CaptureConfiguration& configuration,
                       std::shared_ptr<CaptureFrameHandler> handler) = 0;
    // Applies a new configuration to the running capture (another display is looked up again);
    // throws when nothing runs.
    virtual void update(const CaptureConfiguration& configuration) = 0;
    // Stops capturing and drops the handler, so no later frame reaches it. A failure to stop is
    // only logged.
    virtual void stop() noexcept = 0;
};

} // namespace druvel::hostcore
