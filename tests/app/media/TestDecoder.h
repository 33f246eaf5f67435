#pragma once

// Decodes encoder output with libavcodec, the way a client would: parameter sets in front of a
// keyframe, every unit as Annex B. Also paints and compares NV12 pictures.

#include "hostcore/EncoderConfiguration.h"
#include "hostcore/FrameBuffer.h"
#include "hostcore/VideoEncoding.h"
#include "protocol/VideoCodec.h"
#include "protocol/VideoFrameMetadata.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace druvel::media::test {

// A stream of `codec` at `size`, `frameRate` pictures a second and `bitrate` bits a second.
inline hostcore::EncoderConfiguration encoderConfiguration(protocol::VideoCodec codec, protocol::PixelSize size,
                                                           std::uint16_t frameRate, std::uint32_t bitrate) {
    hostcore::EncoderConfiguration c;
    c.codec = codec;
    c.size = size;
    c.frameRate = frameRate;
    c.targetBitrate = bitrate;
    return c;
}

// One decoded picture in planar 4:2:0.
struct DecodedPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> y, u, v;
};

class TestDecoder {
public:
    explicit TestDecoder(protocol::VideoCodec codec);
    ~TestDecoder();
    TestDecoder(const TestDecoder&) = delete;
    TestDecoder& operator=(const TestDecoder&) = delete;

    // Decodes one frame; the picture it yields at once, if any. Throws on a decoding error.
    std::optional<DecodedPicture> decode(const protocol::EncodedVideoFrame& frame);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Keeps every frame an encoder hands out, and counts its failures.
struct CollectingHandler final : hostcore::EncodedFrameHandler {
    std::mutex mutex;
    std::vector<protocol::EncodedVideoFrame> frames;
    int failures = 0;
    void didEncodeFrame(hostcore::VideoEncoding&, const protocol::EncodedVideoFrame& frame) override {
        std::lock_guard lock(mutex);
        frames.push_back(frame);
    }
    void didFailEncoding(hostcore::VideoEncoding&, std::exception_ptr) override {
        std::lock_guard lock(mutex);
        ++failures;
    }
};

// A recognisable moving picture: gradients and a moving checkered block, frame `index`; with
// `noisy`, also a band of fresh noise in every frame that keeps a rate controller busy.
void paintTestPicture(hostcore::FrameBuffer& picture, int index, bool noisy = false);

// Peak signal-to-noise ratio (dB) of a decoded picture against the NV12 source, all three planes.
double psnr(const hostcore::FrameBuffer& source, const DecodedPicture& decoded);

} // namespace druvel::media::test
