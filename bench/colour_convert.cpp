// BGRX -> NV12 (BT.709, video range) of a grabbed screen, measured in one run on the same pictures:
//   1. the baseline: libswscale set up exactly as the X11 capture sets it up (BGR0 -> NV12,
//      SWS_BILINEAR, BT.709, full-range RGB in, video range out), one thread;
//   2. libswscale with its own slice threads (the "threads" option, 4 threads), through
//      sws_scale (which does not use them) and through sws_scale_frame (which does);
//   3. NV12Converter, portable path and AVX2 path, one thread; and the fastest path converting only
//      a damaged rectangle of a quarter of the screen (half the width and height, odd corners);
//   4. for reference only, libyuv's ARGBToNV12, which the packaged libyuv offers with BT.601
//      coefficients and a 2 x 2 box for chroma only (not the numbers the stream signals);
//   5. a 3840x2160 screen scaled to 3248x1824 (the pixel budget): libswscale as the capture called
//      it before, NV12Scaler (portable, AVX2, four bands on four threads, a changed quarter alone),
//      and libyuv's ARGBScale followed by NV12Converter.
// Printed for each, at 1280x720 and 1920x1080: wall milliseconds per frame, CPU milliseconds per
// frame (all threads of the process) and the baseline's figures as ratios of these. Each converter
// runs its rounds in turn with the others, best of five, so a busy machine hurts all alike. Numbers
// are printed, never checked.
//
// Usage: bench_colour_convert [frames per round (default 60)]

#include "app/media/ConversionWorkers.h"
#include "app/media/NV12Converter.h"
#include "app/media/NV12Scaler.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}
#include <libyuv/convert_from_argb.h>
#include <libyuv/scale_argb.h>

using namespace druvel;
using Clock = std::chrono::steady_clock;

namespace {

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Screen-like pictures: a gradient background, text-like strokes of a few colours, a noisy photo
// area; each picture different.
std::vector<std::vector<std::uint8_t>> makePictures(int width, int height, int count) {
    std::vector<std::vector<std::uint8_t>> pictures;
    std::mt19937 random(7);
    for (int i = 0; i < count; ++i) {
        std::vector<std::uint8_t> p(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                std::uint8_t* d = p.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                              static_cast<std::size_t>(x)) * 4;
                if (x > width * 2 / 3 && y > height / 2) {
                    const auto r = random();
                    d[0] = std::uint8_t(r), d[1] = std::uint8_t(r >> 8), d[2] = std::uint8_t(r >> 16);
                } else if ((y + i) % 24 < 14 && ((x + 3 * i) / 3) % 5 < 3) {
                    d[0] = std::uint8_t(40 * (y / 24 % 6)), d[1] = 30, d[2] = std::uint8_t(200 - 30 * (y / 24 % 6));
                } else {
                    d[0] = std::uint8_t(x * 255 / width), d[1] = std::uint8_t(y * 255 / height), d[2] = std::uint8_t(i * 9);
                }
                d[3] = 0;
            }
        }
        pictures.push_back(std::move(p));
    }
    return pictures;
}

struct Figures {
    double wallMs = 1e9;
    double cpuMs = 1e9;
};

struct Candidate {
    std::string name;
    std::function<void(const std::uint8_t* bgrx, std::uint8_t* y, std::uint8_t* uv)> convert;
    Figures best;
};

SwsContext* swscaleAsCaptured(int width, int height, int threads) {
    // What the capture does, with the thread count set through the option when asked.
    SwsContext* scaler = nullptr;
    if (threads <= 1) {
        scaler = sws_getContext(width, height, AV_PIX_FMT_BGR0, width, height, AV_PIX_FMT_NV12, SWS_BILINEAR,
                                nullptr, nullptr, nullptr);
    } else {
        scaler = sws_alloc_context();
        av_opt_set_int(scaler, "srcw", width, 0);
        av_opt_set_int(scaler, "srch", height, 0);
        av_opt_set_int(scaler, "src_format", AV_PIX_FMT_BGR0, 0);
        av_opt_set_int(scaler, "dstw", width, 0);
        av_opt_set_int(scaler, "dsth", height, 0);
        av_opt_set_int(scaler, "dst_format", AV_PIX_FMT_NV12, 0);
        av_opt_set_int(scaler, "sws_flags", SWS_BILINEAR, 0);
        av_opt_set_int(scaler, "threads", threads, 0);
        if (sws_init_context(scaler, nullptr, nullptr) < 0) {
            sws_freeContext(scaler);
            return nullptr;
        }
    }
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    // Full-range RGB in, video-range BT.709 out.
    sws_setColorspaceDetails(scaler, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    return scaler;
}

void measure(std::vector<Candidate>& candidates, const std::vector<std::vector<std::uint8_t>>& pictures,
             std::vector<std::uint8_t>& luma, std::vector<std::uint8_t>& chroma, int frames);
void report(const std::vector<Candidate>& candidates);

void runSize(int width, int height, int frames) {
    const auto pictures = makePictures(width, height, 8);
    const std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    std::vector<std::uint8_t> luma(w * h), chroma(w * h / 2);

    SwsContext* single = swscaleAsCaptured(width, height, 1);
    SwsContext* threaded = swscaleAsCaptured(width, height, 4);
    const auto swscale = [width, height](SwsContext* s) {
        return [s, width, height](const std::uint8_t* bgrx, std::uint8_t* y, std::uint8_t* uv) {
            const std::uint8_t* src[] = {bgrx};
            const int srcStride[] = {width * 4};
            std::uint8_t* dst[] = {y, uv};
            const int dstStride[] = {width, width};
            sws_scale(s, src, srcStride, 0, height, dst, dstStride);
        };
    };
    const media::NV12Converter portable(media::NV12Converter::Path::portable);
    const media::NV12Converter fastest(media::NV12Converter::Path::automatic);
    const auto ours = [width, height](const media::NV12Converter& c) {
        return [&c, width, height](const std::uint8_t* bgrx, std::uint8_t* y, std::uint8_t* uv) {
            c.convert({bgrx, static_cast<std::size_t>(width) * 4, width, height},
                      {y, static_cast<std::size_t>(width), uv, static_cast<std::size_t>(width)});
        };
    };
    std::vector<Candidate> candidates;
    candidates.push_back({"libswscale as the capture calls it", swscale(single), {}});
    if (threaded) {
        candidates.push_back({"libswscale, 4 slice threads", swscale(threaded), {}});
    }
    // sws_scale_frame: the grabbed picture wrapped without a copy, the destination frame kept.
    AVFrame* in = av_frame_alloc();
    AVFrame* out = av_frame_alloc();
    if (threaded) {
        in->width = out->width = width;
        in->height = out->height = height;
        in->format = AV_PIX_FMT_BGR0;
        out->format = AV_PIX_FMT_NV12;
        in->linesize[0] = width * 4;
        candidates.push_back({"libswscale, 4 threads, sws_scale_frame",
                              [threaded, in, out, w, h](const std::uint8_t* bgrx, std::uint8_t*, std::uint8_t*) {
                                  av_buffer_unref(&in->buf[0]);
                                  in->buf[0] = av_buffer_create(const_cast<std::uint8_t*>(bgrx), w * h * 4,
                                                                [](void*, std::uint8_t*) {}, nullptr, 0);
                                  in->data[0] = const_cast<std::uint8_t*>(bgrx);
                                  if (sws_scale_frame(threaded, out, in) < 0) {
                                      std::fprintf(stderr, "sws_scale_frame failed\n");
                                      std::exit(1);
                                  }
                              },
                              {}});
    }
    candidates.push_back({"NV12Converter, portable", ours(portable), {}});
    if (fastest.path() == media::NV12Converter::Path::avx2) {
        candidates.push_back({"NV12Converter, AVX2", ours(fastest), {}});
    }
    candidates.push_back({"NV12Converter, automatic, a quarter rectangle",
                          [&fastest, width, height](const std::uint8_t* bgrx, std::uint8_t* y, std::uint8_t* uv) {
                              fastest.convert({bgrx, static_cast<std::size_t>(width) * 4, width, height},
                                              {y, static_cast<std::size_t>(width), uv, static_cast<std::size_t>(width)},
                                              {width / 4 + 1, height / 4 + 1, width / 2, height / 2});
                          },
                          {}});
    candidates.push_back({"(libyuv ARGBToNV12, BT.601 box: reference)",
                          [width, height](const std::uint8_t* bgrx, std::uint8_t* y, std::uint8_t* uv) {
                              libyuv::ARGBToNV12(bgrx, width * 4, y, width, uv, width, width, height);
                          },
                          {}});

    measure(candidates, pictures, luma, chroma, frames);
    std::printf("BGRX -> NV12 %dx%d, %d frames a round, best of 5\n", width, height, frames);
    report(candidates);
    av_frame_free(&in);
    av_frame_free(&out);
    sws_freeContext(single);
    sws_freeContext(threaded);
}

// A screen larger than the pixel budget, scaled on the way: libswscale as the capture called it
// before NV12Scaler, NV12Scaler on one thread and in four bands, a changed quarter alone, and
// libyuv's ARGBScale followed by NV12Converter (the packaged library's two passes).
void runScaled(int width, int height, int outWidth, int outHeight, int frames) {
    const auto pictures = makePictures(width, height, 8);
    const auto ow = static_cast<std::size_t>(outWidth), oh = static_cast<std::size_t>(outHeight);
    std::vector<std::uint8_t> luma(ow * oh), chroma(ow * oh / 2), scaled(ow * oh * 4);
    SwsContext* swscale = sws_getContext(width, height, AV_PIX_FMT_BGR0, outWidth, outHeight, AV_PIX_FMT_NV12,
                                         SWS_BILINEAR, nullptr, nullptr, nullptr);
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(swscale, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    const media::NV12Scaler portable(width, height, outWidth, outHeight, media::NV12Scaler::Path::portable);
    const media::NV12Scaler fastest(width, height, outWidth, outHeight);
    const media::NV12Converter converter;
    media::ConversionWorkers workers(4);
    const auto source = [width, height](const std::uint8_t* bgrx) {
        return media::NV12Scaler::Source{bgrx, static_cast<std::size_t>(width) * 4, {0, 0, width, height}};
    };
    const media::NV12Scaler::Destination destination{luma.data(), ow, chroma.data(), ow};
    std::vector<Candidate> candidates;
    candidates.push_back({"libswscale as the capture called it",
                          [&](const std::uint8_t* bgrx, std::uint8_t*, std::uint8_t*) {
                              const std::uint8_t* src[] = {bgrx};
                              const int srcStride[] = {width * 4};
                              std::uint8_t* dst[] = {luma.data(), chroma.data()};
                              const int dstStride[] = {outWidth, outWidth};
                              sws_scale(swscale, src, srcStride, 0, height, dst, dstStride);
                          },
                          {}});
    const auto scaler = [&](const media::NV12Scaler& s) {
        return [&](const std::uint8_t* bgrx, std::uint8_t*, std::uint8_t*) {
            s.convert(source(bgrx), destination, {0, 0, outWidth, outHeight});
        };
    };
    candidates.push_back({"NV12Scaler, portable", scaler(portable), {}});
    candidates.push_back({"NV12Scaler, automatic", scaler(fastest), {}});
    candidates.push_back({"NV12Scaler, automatic, 4 bands on 4 threads",
                          [&](const std::uint8_t* bgrx, std::uint8_t*, std::uint8_t*) {
                              const int band = (outHeight / 4 + 1) & ~1;
                              workers.run(4, [&](std::size_t i) {
                                  const int first = int(i) * band;
                                  fastest.convert(source(bgrx), destination,
                                                  {0, first, outWidth, std::min(band, outHeight - first)});
                              });
                          },
                          {}});
    candidates.push_back({"NV12Scaler, automatic, a changed quarter",
                          [&](const std::uint8_t* bgrx, std::uint8_t*, std::uint8_t*) {
                              fastest.convert(source(bgrx), destination,
                                              fastest.reach({width / 4 + 1, height / 4 + 1, width / 2, height / 2}));
                          },
                          {}});
    // libyuv scales the BGRX picture with `filter`, then NV12Converter converts it.
    const auto scaledThenConverted = [&](libyuv::FilterMode filter) {
        return [&, filter](const std::uint8_t* bgrx, std::uint8_t*, std::uint8_t*) {
            libyuv::ARGBScale(bgrx, width * 4, width, height, scaled.data(), outWidth * 4, outWidth, outHeight, filter);
            converter.convert({scaled.data(), ow * 4, outWidth, outHeight}, {luma.data(), ow, chroma.data(), ow});
        };
    };
    candidates.push_back({"libyuv ARGBScale (box) + NV12Converter", scaledThenConverted(libyuv::kFilterBox), {}});
    candidates.push_back(
        {"libyuv ARGBScale (bilinear) + NV12Converter", scaledThenConverted(libyuv::kFilterBilinear), {}});
    measure(candidates, pictures, luma, chroma, frames);
    std::printf("BGRX %dx%d -> NV12 %dx%d, %d frames a round, best of 5\n", width, height, outWidth, outHeight, frames);
    report(candidates);
    sws_freeContext(swscale);
}

void measure(std::vector<Candidate>& candidates, const std::vector<std::vector<std::uint8_t>>& pictures,
             std::vector<std::uint8_t>& luma, std::vector<std::uint8_t>& chroma, int frames) {
    for (int round = 0; round < 5; ++round) {
        for (auto& c : candidates) {
            c.convert(pictures[0].data(), luma.data(), chroma.data());  // warm
            const double cpu0 = cpuSeconds();
            const auto t0 = Clock::now();
            for (int f = 0; f < frames; ++f) {
                c.convert(pictures[static_cast<std::size_t>(f) % pictures.size()].data(), luma.data(), chroma.data());
            }
            const double wall = std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / frames;
            const double cpu = (cpuSeconds() - cpu0) * 1000.0 / frames;
            c.best.wallMs = std::min(c.best.wallMs, wall);
            c.best.cpuMs = std::min(c.best.cpuMs, cpu);
        }
    }
}

void report(const std::vector<Candidate>& candidates) {
    const Figures baseline = candidates.front().best;
    for (const auto& c : candidates) {
        std::printf("  %-46s %6.2f ms/frame %6.2f ms CPU/frame   baseline/this: wall %5.2f x, CPU %5.2f x\n",
                    c.name.c_str(), c.best.wallMs, c.best.cpuMs, baseline.wallMs / c.best.wallMs,
                    baseline.cpuMs / c.best.cpuMs);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Options meant for the Google Benchmark programs (scripts/bench passes them to all) are skipped.
    int frames = 60;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] != '-') {
            frames = std::max(std::atoi(argv[i]), 5);
        }
    }
    runSize(1280, 720, frames);
    runSize(1920, 1080, frames);
    runScaled(3840, 2160, 3248, 1824, frames);
    return 0;
}
