#pragma once

// The controller with the real default pipeline over scripted capture sources and encoders. The
// pipeline's own queues run on a third virtual-time executor; a chain job that waits for them
// runs them on the spot.

#include "app/streaming/DefaultStreamPipeline.h"
#include "app/streaming/DispatchPipelineScheduler.h"
#include "tests/app/session/ControllerHarness.h"
#include "tests/support/ManualPipelineExecution.h"
#include "tests/support/ScriptedCaptureSource.h"
#include "tests/support/ScriptedVideoEncoder.h"

namespace druvel::session::test {

// A display of 1920 x 1080 points at 60 Hz.
inline protocol::DisplayInfo sizedDisplayOf(std::uint32_t id, bool isMain, std::uint8_t uuidSeed) {
    auto display = displayOf(id, isMain, uuidSeed);
    display.size = {1920, 1080};
    display.pixelSize = {1920, 1080};
    display.backingScale = 1;
    display.refreshRate = 60;
    return display;
}

inline protocol::Hello streamingHelloOf(std::string name, std::uint32_t features) {
    auto hello = helloOf(std::move(name), features);
    hello.capabilities.codecs = {protocol::VideoCodec::h264};
    hello.capabilities.chromaFormats = {protocol::ChromaFormat::yuv420};
    hello.capabilities.maxFrameRate = 60;
    hello.screen.nativePixelSize = {1290, 2796};
    hello.screen.scale = 3;
    hello.screen.maxRefreshRate = 60;
    return hello;
}

class DefaultPipelineHarness : public ControllerHarness {
protected:
    DefaultPipelineHarness() {
        makePipeline = [this] {
            auto pipeline = std::make_shared<streaming::DefaultStreamPipeline>(
                streaming::StreamPipelineSettings{},
                [this](protocol::StreamLayer layer, std::shared_ptr<platform::SerialQueue> queue) {
                    auto source = std::make_shared<testsupport::ScriptedCaptureSource>(std::move(queue));
                    if (layer == protocol::StreamLayer::base && !baseStartFailures.empty()) {
                        source->failNextStart(baseStartFailures.front());
                        baseStartFailures.erase(baseStartFailures.begin());
                    }
                    captures[layer].push_back(source);
                    return source;
                },
                [](protocol::StreamLayer) { return std::make_shared<testsupport::ScriptedVideoEncoder>(); },
                pipelineExecutor.clock(), std::make_shared<streaming::DispatchPipelineScheduler>(), execution);
            realPipelines.push_back(pipeline);
            return pipeline;
        };
        build();
        displayProvider->setDisplays({sizedDisplayOf(7, true, 0x70), sizedDisplayOf(8, false, 0x80)});
        startListening();
    }

    // The base layer's newest capture source.
    std::shared_ptr<testsupport::ScriptedCaptureSource> baseCapture() {
        const auto& sources = captures[protocol::StreamLayer::base];
        return sources.empty() ? nullptr : sources.back();
    }

    testsupport::ManualExecutor pipelineExecutor;
    std::shared_ptr<testsupport::ManualPipelineExecution> execution =
        std::make_shared<testsupport::ManualPipelineExecution>(pipelineExecutor);
    std::map<protocol::StreamLayer, std::vector<std::shared_ptr<testsupport::ScriptedCaptureSource>>> captures;
    // Errors that the next base-layer capture sources throw from their first start, in order.
    std::vector<std::exception_ptr> baseStartFailures;
    std::vector<std::shared_ptr<streaming::DefaultStreamPipeline>> realPipelines;
};

} // namespace druvel::session::test
