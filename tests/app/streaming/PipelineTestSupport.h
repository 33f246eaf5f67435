#pragma once

#include "app/streaming/DefaultStreamPipeline.h"
#include "app/streaming/DispatchPipelineScheduler.h"
#include "hostcore/ScreenCaptureError.h"
#include "tests/support/ManualExecutor.h"
#include "tests/support/ManualPipelineExecution.h"
#include "tests/support/RecordingFrameSink.h"
#include "tests/support/ScriptedCaptureSource.h"
#include "tests/support/ScriptedVideoEncoder.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace druvel::streaming::pipelinetest {

// A 2560 x 1440 point display of 5120 x 2880 pixels.
inline protocol::DisplayInfo display() {
    protocol::DisplayInfo d;
    d.id = protocol::DisplayID{1};
    d.name = "Studio";
    d.size = {2560, 1440};
    d.pixelSize = {5120, 2880};
    d.backingScale = 2;
    d.refreshRate = 60;
    d.isMain = true;
    return d;
}

inline protocol::ClientCapabilities client() {
    protocol::ClientCapabilities c;
    c.codecs = {protocol::VideoCodec::h264};
    c.chromaFormats = {protocol::ChromaFormat::yuv420};
    c.maxFrameRate = 60;
    return c;
}

inline protocol::ClientScreenInfo screen() {
    protocol::ClientScreenInfo s;
    s.nativePixelSize = {1290, 2796};
    s.scale = 3;
    s.maxRefreshRate = 60;
    return s;
}

// The client zoomed into (x, y, w, h) of the display in a view 1179 pixels wide.
inline protocol::ViewportUpdate viewport(std::uint32_t sequence, protocol::DisplayRect visible) {
    protocol::ViewportUpdate v;
    v.sequence = sequence;
    v.displayID = protocol::DisplayID{1};
    v.visibleRect = visible;
    v.viewPixelSize = {1179, 767};
    return v;
}

inline const protocol::DisplayRect zoomed{{500, 300}, {400, 260}};

class PipelineFixture : public ::testing::Test {
protected:
    testsupport::ManualExecutor executor;
    std::shared_ptr<testsupport::ManualPipelineExecution> execution =
        std::make_shared<testsupport::ManualPipelineExecution>(executor);
    std::map<protocol::StreamLayer, std::vector<std::shared_ptr<testsupport::ScriptedCaptureSource>>> captures;
    std::map<protocol::StreamLayer, std::shared_ptr<testsupport::ScriptedVideoEncoder>> encoders;
    // Runs on every capture source as it is made.
    std::function<void(testsupport::ScriptedCaptureSource&, protocol::StreamLayer)> prepareCapture;
    std::shared_ptr<testsupport::RecordingFrameSink> sink = std::make_shared<testsupport::RecordingFrameSink>();
    std::vector<std::string> logLines;
    StreamPipelineSettings settings;
    std::shared_ptr<DefaultStreamPipeline> pipeline;

    void SetUp() override {
        pipeline = std::make_shared<DefaultStreamPipeline>(
            settings,
            [this](protocol::StreamLayer layer, std::shared_ptr<platform::SerialQueue> queue) {
                auto source = std::make_shared<testsupport::ScriptedCaptureSource>(std::move(queue));
                if (prepareCapture) {
                    prepareCapture(*source, layer);
                }
                captures[layer].push_back(source);
                return source;
            },
            [this](protocol::StreamLayer layer) {
                auto encoder = std::make_shared<testsupport::ScriptedVideoEncoder>();
                encoders[layer] = encoder;
                return encoder;
            },
            executor.clock(), std::make_shared<DispatchPipelineScheduler>(), execution,
            [this](PipelineLogLevel, std::string_view, const std::string& text) { logLines.push_back(text); });
    }

    void start(protocol::FeatureFlags features = protocol::FeatureFlags::detailLayer) {
        pipeline->start(display(), client(), screen(), features, sink);
    }

    std::shared_ptr<testsupport::ScriptedCaptureSource> capture(protocol::StreamLayer layer) {
        return captures[layer].empty() ? nullptr : captures[layer].back();
    }

    std::shared_ptr<DetailLayerCoordinator> coordinator() { return pipeline->detailCoordinator(); }

    // Starts with the detail layer and zooms in until it runs.
    void activate() {
        start();
        pipeline->handleViewportUpdate(viewport(1, zoomed));
        executor.advance(settings.detailTuning.settleMicroseconds);
        ASSERT_TRUE(coordinator()->isActive());
    }

    std::uint32_t target(protocol::StreamLayer layer) { return pipeline->layer(layer)->targetBitrate(); }
};

} // namespace druvel::streaming::pipelinetest
