#pragma once

// Decodes the host's video as a phone would: libavcodec, the parameter sets of a keyframe in front
// of its units, every unit as Annex B. The picture comes out as three 4:2:0 planes.

#include "protocol/VideoCodec.h"
#include "protocol/VideoFrameMetadata.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace druvel::testclient {

// Mean code values of Y, U and V over a region.
struct PlaneMeans {
    double y = 0;
    double u = 0;
    double v = 0;
};

// One decoded picture in planar 4:2:0 (chroma planes are half size, rounded up).
struct DecodedPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> y, u, v;

    int chromaWidth() const { return (width + 1) / 2; }
    int chromaHeight() const { return (height + 1) / 2; }

    // Means over the luma rectangle [x, x + w) × [y, y + h), clipped to the picture; chroma over the
    // matching half-size rectangle.
    PlaneMeans meanOver(int x, int y, int w, int h) const;
    // Means over the middle half of each quadrant, in the order top left, top right, bottom left,
    // bottom right: away from the edges, where a block codec blends neighbouring colours.
    std::array<PlaneMeans, 4> quadrantMeans() const;
};

class VideoDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class VideoDecoder {
public:
    // Throws VideoDecodeError when libavcodec has no decoder for the codec.
    explicit VideoDecoder(protocol::VideoCodec codec);
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    protocol::VideoCodec codec() const { return codec_; }

    // Decodes one frame; the picture it yields at once, if any. Throws VideoDecodeError when the
    // payload does not split into units or the decoder refuses it.
    std::optional<DecodedPicture> decode(const protocol::EncodedVideoFrame& frame);

private:
    struct Impl;
    protocol::VideoCodec codec_;
    std::unique_ptr<Impl> impl_;
};

// BT.709 video-range Y, U, V of an 8-bit RGB colour, as the host's colour conversion makes them.
PlaneMeans bt709VideoRange(std::uint8_t r, std::uint8_t g, std::uint8_t b);

} // namespace druvel::testclient
