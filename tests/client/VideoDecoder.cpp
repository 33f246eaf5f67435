#include "tests/client/VideoDecoder.h"

#include "app/media/NalUnits.h"

#include <algorithm>
#include <cmath>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace druvel::testclient {

namespace {

double meanOfPlane(const std::vector<std::uint8_t>& plane, int stride, int rows, int x, int y, int w, int h) {
    const int x0 = std::clamp(x, 0, stride);
    const int y0 = std::clamp(y, 0, rows);
    const int x1 = std::clamp(x + w, x0, stride);
    const int y1 = std::clamp(y + h, y0, rows);
    if (x1 == x0 || y1 == y0) {
        return 0;
    }
    std::uint64_t sum = 0;
    for (int row = y0; row < y1; ++row) {
        const auto* line = plane.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(stride);
        for (int column = x0; column < x1; ++column) {
            sum += line[column];
        }
    }
    return double(sum) / double(static_cast<std::uint64_t>(x1 - x0) * static_cast<std::uint64_t>(y1 - y0));
}

} // namespace

PlaneMeans DecodedPicture::meanOver(int x, int y, int w, int h) const {
    PlaneMeans means;
    means.y = meanOfPlane(this->y, width, height, x, y, w, h);
    means.u = meanOfPlane(u, chromaWidth(), chromaHeight(), x / 2, y / 2, w / 2, h / 2);
    means.v = meanOfPlane(v, chromaWidth(), chromaHeight(), x / 2, y / 2, w / 2, h / 2);
    return means;
}

std::array<PlaneMeans, 4> DecodedPicture::quadrantMeans() const {
    const int qw = width / 2;
    const int qh = height / 2;
    std::array<PlaneMeans, 4> means;
    for (int q = 0; q < 4; ++q) {
        const int left = (q % 2) * qw;
        const int top = (q / 2) * qh;
        means[static_cast<std::size_t>(q)] = meanOver(left + qw / 4, top + qh / 4, qw / 2, qh / 2);
    }
    return means;
}

struct VideoDecoder::Impl {
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
};

VideoDecoder::VideoDecoder(protocol::VideoCodec codec) : codec_(codec), impl_(std::make_unique<Impl>()) {
    const AVCodec* decoder =
        avcodec_find_decoder(codec == protocol::VideoCodec::hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    if (decoder == nullptr) {
        throw VideoDecodeError("libavcodec has no " + std::string(protocol::caseName(codec)) + " decoder");
    }
    impl_->context = avcodec_alloc_context3(decoder);
    impl_->packet = av_packet_alloc();
    impl_->frame = av_frame_alloc();
    if (impl_->context == nullptr || impl_->packet == nullptr || impl_->frame == nullptr) {
        throw VideoDecodeError("out of memory");
    }
    // One picture out for every frame in: no frame threading, no reordering delay.
    impl_->context->thread_count = 1;
    impl_->context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (avcodec_open2(impl_->context, decoder, nullptr) < 0) {
        throw VideoDecodeError("the decoder did not open");
    }
}

VideoDecoder::~VideoDecoder() {
    av_frame_free(&impl_->frame);
    av_packet_free(&impl_->packet);
    avcodec_free_context(&impl_->context);
}

std::optional<DecodedPicture> VideoDecoder::decode(const protocol::EncodedVideoFrame& frame) {
    static constexpr std::uint8_t startCode[] = {0, 0, 0, 1};
    std::vector<std::uint8_t> annexB;
    annexB.reserve(frame.payload.size() + 64);
    for (const auto& set : frame.metadata.parameterSets) {
        annexB.insert(annexB.end(), startCode, startCode + 4);
        annexB.insert(annexB.end(), set.begin(), set.end());
    }
    const auto units = media::splitNalUnits(frame.payload);
    if (!units) {
        throw VideoDecodeError("the payload does not split into length-prefixed units");
    }
    for (const auto unit : *units) {
        annexB.insert(annexB.end(), startCode, startCode + 4);
        annexB.insert(annexB.end(), unit.begin(), unit.end());
    }
    const auto size = annexB.size();
    annexB.resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    impl_->packet->data = annexB.data();
    impl_->packet->size = static_cast<int>(size);
    const int sent = avcodec_send_packet(impl_->context, impl_->packet);
    impl_->packet->data = nullptr;
    impl_->packet->size = 0;
    if (sent < 0) {
        throw VideoDecodeError("the decoder refused the frame (" + std::to_string(sent) + ")");
    }
    const int got = avcodec_receive_frame(impl_->context, impl_->frame);
    if (got == AVERROR(EAGAIN)) {
        return std::nullopt;
    }
    if (got < 0) {
        throw VideoDecodeError("decoding failed (" + std::to_string(got) + ")");
    }
    AVFrame* picture = impl_->frame;
    DecodedPicture out;
    out.width = picture->width;
    out.height = picture->height;
    const int cw = out.chromaWidth();
    const int ch = out.chromaHeight();
    const auto copyPlane = [&](const std::uint8_t* base, int stride, int w, int h, int step,
                               std::vector<std::uint8_t>& to) {
        to.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
        for (int row = 0; row < h; ++row) {
            const std::uint8_t* source = base + static_cast<std::ptrdiff_t>(row) * stride;
            std::uint8_t* target = to.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(w);
            for (int column = 0; column < w; ++column) {
                target[column] = source[column * step];
            }
        }
    };
    switch (picture->format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
        copyPlane(picture->data[0], picture->linesize[0], out.width, out.height, 1, out.y);
        copyPlane(picture->data[1], picture->linesize[1], cw, ch, 1, out.u);
        copyPlane(picture->data[2], picture->linesize[2], cw, ch, 1, out.v);
        break;
    case AV_PIX_FMT_NV12:
        copyPlane(picture->data[0], picture->linesize[0], out.width, out.height, 1, out.y);
        copyPlane(picture->data[1], picture->linesize[1], cw, ch, 2, out.u);
        copyPlane(picture->data[1] + 1, picture->linesize[1], cw, ch, 2, out.v);
        break;
    default:
        av_frame_unref(picture);
        throw VideoDecodeError("unexpected picture format " + std::to_string(picture->format));
    }
    av_frame_unref(picture);
    return out;
}

PlaneMeans bt709VideoRange(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    const double red = r / 255.0;
    const double green = g / 255.0;
    const double blue = b / 255.0;
    const double luma = 0.2126 * red + 0.7152 * green + 0.0722 * blue;
    PlaneMeans out;
    out.y = 16 + 219 * luma;
    out.u = 128 + 224 * (blue - luma) / 1.8556;
    out.v = 128 + 224 * (red - luma) / 1.5748;
    return out;
}

} // namespace druvel::testclient
