#pragma once

#include "app/streaming/DispatchPipelineScheduler.h"
#include "app/streaming/LayerPipeline.h"
#include "hostcore/ScreenCaptureError.h"
#include "tests/support/ManualExecutor.h"
#include "tests/support/RecordingFrameSink.h"
#include "tests/support/ScriptedCaptureSource.h"
#include "tests/support/ScriptedVideoEncoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace druvel::streaming::layertest {

inline protocol::DisplayInfo display(std::uint32_t id = 7) {
    protocol::DisplayInfo d;
    d.id = protocol::DisplayID{id};
    d.name = "Test";
    d.size = {1920, 1080};
    d.pixelSize = {1920, 1080};
    d.backingScale = 1;
    d.refreshRate = 60;
    d.isMain = true;
    return d;
}

inline StreamPlan plan(protocol::PixelSize size = {1280, 720}, bool enableLTR = false) {
    StreamPlan p;
    p.codec = protocol::VideoCodec::h264;
    p.encodedSize = size;
    p.frameRate = 60;
    p.initialBitrate = 20'000'000;
    p.limits = {1'000'000, 30'000'000};
    p.enableLTR = enableLTR;
    p.showsCursor = true;
    p.sourceRect = {{0, 0}, {1920, 1080}};
    return p;
}

// One layer on the manual executor with a scripted capture source and encoder.
class LayerFixture : public ::testing::Test {
protected:
    testsupport::ManualExecutor executor;
    std::shared_ptr<platform::SerialQueue> queue = executor.makeQueue("capture.base");
    std::shared_ptr<testsupport::ScriptedCaptureSource> capture =
        std::make_shared<testsupport::ScriptedCaptureSource>(queue);
    std::shared_ptr<testsupport::ScriptedVideoEncoder> encoder;
    std::shared_ptr<testsupport::RecordingFrameSink> sink = std::make_shared<testsupport::RecordingFrameSink>();
    StreamPipelineSettings settings;
    std::vector<std::string> logLines;
    std::shared_ptr<LayerPipeline> layer;

    void makeLayer(bool encoderAcceptsLTR = true) {
        encoder = std::make_shared<testsupport::ScriptedVideoEncoder>(encoderAcceptsLTR);
        LayerPipeline::Parts parts;
        parts.layer = protocol::StreamLayer::base;
        parts.streamID = protocol::StreamID{0};
        parts.queue = queue;
        parts.capture = capture;
        parts.encoder = encoder;
        parts.clock = executor.clock();
        parts.scheduler = std::make_shared<DispatchPipelineScheduler>();
        parts.settings = settings;
        parts.log = [this](PipelineLogLevel, std::string_view, const std::string& text) { logLines.push_back(text); };
        layer = LayerPipeline::make(std::move(parts));
    }

    void SetUp() override { makeLayer(); }

    // Delivers one frame of the plan's size and runs it through.
    void frame(std::optional<protocol::PixelSize> size = std::nullopt) {
        capture->deliver(size);
        executor.runUntilIdle();
    }

    std::vector<hostcore::EncodeOptions> options() const {
        std::vector<hostcore::EncodeOptions> result;
        for (const auto& submission : encoder->submissions()) {
            result.push_back(submission.options);
        }
        return result;
    }

    hostcore::EncodeOptions lastOptions() const {
        auto all = options();
        return all.empty() ? hostcore::EncodeOptions{} : all.back();
    }
};

inline hostcore::EncodeOptions plain() { return {}; }
inline hostcore::EncodeOptions refinement() {
    hostcore::EncodeOptions o;
    o.isRefinement = true;
    return o;
}
inline hostcore::EncodeOptions keyframe() {
    hostcore::EncodeOptions o;
    o.forceKeyframe = true;
    return o;
}

} // namespace druvel::streaming::layertest
