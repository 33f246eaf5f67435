#include "tests/app/media/TestDecoder.h"

#include "app/media/NalUnits.h"

#include <cmath>
#include <stdexcept>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace druvel::media::test {

struct TestDecoder::Impl {
    const AVCodec* codec = nullptr;
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
};

TestDecoder::TestDecoder(protocol::VideoCodec codec) : impl_(std::make_unique<Impl>()) {
    impl_->codec = avcodec_find_decoder(codec == protocol::VideoCodec::hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    if (!impl_->codec) {
        throw std::runtime_error("no decoder");
    }
    impl_->context = avcodec_alloc_context3(impl_->codec);
    impl_->context->thread_count = 1;
    impl_->context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (avcodec_open2(impl_->context, impl_->codec, nullptr) < 0) {
        throw std::runtime_error("decoder did not open");
    }
    impl_->packet = av_packet_alloc();
    impl_->frame = av_frame_alloc();
}

TestDecoder::~TestDecoder() {
    av_frame_free(&impl_->frame);
    av_packet_free(&impl_->packet);
    avcodec_free_context(&impl_->context);
}

std::optional<DecodedPicture> TestDecoder::decode(const protocol::EncodedVideoFrame& frame) {
    std::vector<std::uint8_t> annexB;
    const std::uint8_t startCode[] = {0, 0, 0, 1};
    for (const auto& set : frame.metadata.parameterSets) {
        annexB.insert(annexB.end(), startCode, startCode + 4);
        annexB.insert(annexB.end(), set.begin(), set.end());
    }
    const auto units = splitNalUnits(frame.payload);
    if (!units) {
        throw std::runtime_error("payload does not split into units");
    }
    for (const auto unit : *units) {
        annexB.insert(annexB.end(), startCode, startCode + 4);
        annexB.insert(annexB.end(), unit.begin(), unit.end());
    }
    annexB.resize(annexB.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    impl_->packet->data = annexB.data();
    impl_->packet->size = static_cast<int>(annexB.size() - AV_INPUT_BUFFER_PADDING_SIZE);
    if (avcodec_send_packet(impl_->context, impl_->packet) < 0) {
        throw std::runtime_error("packet refused");
    }
    const int got = avcodec_receive_frame(impl_->context, impl_->frame);
    if (got == AVERROR(EAGAIN)) {
        return std::nullopt;
    }
    if (got < 0) {
        throw std::runtime_error("decode failed " + std::to_string(got));
    }
    DecodedPicture out;
    out.width = impl_->frame->width;
    out.height = impl_->frame->height;
    auto copyPlane = [&](int plane, int w, int h, std::vector<std::uint8_t>& to) {
        to.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
        for (int row = 0; row < h; ++row) {
            const std::uint8_t* src = impl_->frame->data[plane] + static_cast<std::ptrdiff_t>(row) * impl_->frame->linesize[plane];
            std::copy(src, src + w, to.begin() + static_cast<std::ptrdiff_t>(row) * w);
        }
    };
    copyPlane(0, out.width, out.height, out.y);
    copyPlane(1, out.width / 2, out.height / 2, out.u);
    copyPlane(2, out.width / 2, out.height / 2, out.v);
    av_frame_unref(impl_->frame);
    return out;
}

void paintTestPicture(hostcore::FrameBuffer& picture, int index, bool noisy) {
    const auto size = picture.size();
    auto luma = picture.lumaPlane();
    auto chroma = picture.chromaPlane();
    std::uint32_t noise = 2463534242u + static_cast<std::uint32_t>(index) * 2654435761u;
    for (int y = 0; y < size.height; ++y) {
        std::uint8_t* row = luma.data() + static_cast<std::size_t>(y) * picture.lumaStride();
        for (int x = 0; x < size.width; ++x) {
            int value = 16 + ((x + 3 * index) * 219 / size.width + y * 60 / size.height) % 200;
            // A block that moves right and down.
            const int bx = (index * 8) % size.width;
            const int by = (index * 4) % size.height;
            if (x >= bx && x < bx + size.width / 6 && y >= by && y < by + size.height / 6) {
                value = ((x / 8 + y / 8) % 2) ? 235 : 30;
            }
            // A textured band of changing detail that keeps the rate controller busy.
            if (noisy && y >= size.height / 2 && y < size.height / 2 + size.height / 8 && x < size.width / 4) {
                noise ^= noise << 13;
                noise ^= noise >> 17;
                noise ^= noise << 5;
                value = 100 + static_cast<int>(noise % 40);
            }
            row[x] = static_cast<std::uint8_t>(value);
        }
    }
    for (int y = 0; y < size.height / 2; ++y) {
        std::uint8_t* row = chroma.data() + static_cast<std::size_t>(y) * picture.chromaStride();
        for (int x = 0; x < size.width / 2; ++x) {
            row[2 * x] = static_cast<std::uint8_t>(64 + (x + index) % 128);
            row[2 * x + 1] = static_cast<std::uint8_t>(64 + (y * 2 + index) % 128);
        }
    }
}

double psnr(const hostcore::FrameBuffer& source, const DecodedPicture& decoded) {
    const auto size = source.size();
    double squared = 0;
    std::size_t count = 0;
    const auto luma = source.lumaPlane();
    const auto chroma = source.chromaPlane();
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            const double d = double(luma[static_cast<std::size_t>(y) * source.lumaStride() + static_cast<std::size_t>(x)]) -
                             double(decoded.y[static_cast<std::size_t>(y * decoded.width + x)]);
            squared += d * d;
            ++count;
        }
    }
    const int cw = size.width / 2;
    for (int y = 0; y < size.height / 2; ++y) {
        for (int x = 0; x < cw; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * source.chromaStride() + 2 * static_cast<std::size_t>(x);
            const std::size_t d = static_cast<std::size_t>(y * cw + x);
            const double du = double(chroma[at]) - double(decoded.u[d]);
            const double dv = double(chroma[at + 1]) - double(decoded.v[d]);
            squared += du * du + dv * dv;
            count += 2;
        }
    }
    const double mse = squared / double(count);
    return mse == 0 ? 100.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

} // namespace druvel::media::test
