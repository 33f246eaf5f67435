#include "app/media/SyntheticFrameRenderer.h"

#include <cairo.h>

#include <cstring>
#include <stdexcept>
#include <string>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace druvel::media {

const std::array<std::string_view, 7> SyntheticFrameRenderer::samples = {
    "func captureSource(_ source: any CaptureSource, didOutput frame: CapturedFrame) {",
    "    encoder.encode(frame, options: EncodeOptions(forceKeyframe: pendingKeyframe))",
    "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor.",
    "The quick brown fox jumps over the lazy dog 0123456789 !@#$%^&*()_+-=[]{};':\",./<>?",
    "繁體中文測試：遠端桌面文字銳利度、延遲與畫質比較。iPhone → 電腦 控制",
    "let p95 = percentile(latencies, 0.95) // < 8 ms at 2.5K is the acceptance bar",
    "illegal 1Il| O0o rn m vv w ,.;: — thin glyphs stress chroma + luma edges",
};

namespace {

constexpr double sizes[] = {22, 24, 26, 28, 32};
// The page's monospaced and proportional faces, resolved by fontconfig.
constexpr const char* monospaced = "monospace";
constexpr const char* proportional = "sans-serif";

void drawText(cairo_t* cr, const char* family, double size, SyntheticFrameRenderer::Colour colour, double x,
              double baseline, std::string_view text) {
    cairo_select_font_face(cr, family, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_set_source_rgb(cr, colour.r, colour.g, colour.b);
    cairo_move_to(cr, x, baseline);
    cairo_show_text(cr, std::string(text).c_str());
}

} // namespace

std::vector<SyntheticFrameRenderer::TextLine> SyntheticFrameRenderer::textLines(std::int32_t pageHeight) {
    std::vector<TextLine> lines;
    double y = 8;
    for (int i = 0; y < pageHeight - 40; ++i) {
        const double s = sizes[i % 5];
        lines.push_back({y, s, i % 9 == 4});
        y += 1.45 * s;
    }
    return lines;
}

SyntheticFrameRenderer::SyntheticFrameRenderer(std::int32_t width, std::int32_t height)
    : width_(width), height_(height) {
    if (width <= 0 || height <= 0 || width % 2 != 0 || height % 2 != 0) {
        throw std::invalid_argument("synthetic frames need an even, positive size");
    }
    const int W = width;
    const int H = 2 * height;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, W, H);
    cairo_t* cr = cairo_create(surface);

    // The page; y counts from the top, as cairo does.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0.12, 0.12, 0.13);
    cairo_rectangle(cr, 0.62 * W, 0, W - 0.62 * W, H);
    cairo_fill(cr);

    const auto lines = textLines(H);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto& line = lines[i];
        const auto text = samples[i % 7];
        if (line.marked) {
            const auto& pair = markedColours[(i / 9) % 3];
            cairo_set_source_rgb(cr, pair[0].r, pair[0].g, pair[0].b);
            cairo_rectangle(cr, 0, line.top, 0.62 * W, 1.4 * line.size);
            cairo_fill(cr);
            drawText(cr, proportional, line.size, pair[1], 12, line.top + 2 + line.size, text);
        } else {
            drawText(cr, i % 2 == 0 ? monospaced : proportional, line.size, {0, 0, 0}, 12, line.top + line.size, text);
        }
    }
    double y = 8;
    for (int i = 0; y < H - 30; ++i) {
        drawText(cr, monospaced, 24, codeColours[static_cast<std::size_t>(i % 5)], 0.62 * W + 12, y + 24,
                 samples[static_cast<std::size_t>(i % 7)]);
        y += 34;
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface);

    // BGRX (full range) to NV12 (BT.709, video range), once.
    lumaCanvas_.resize(static_cast<std::size_t>(W) * static_cast<std::size_t>(H));
    chromaCanvas_.resize(static_cast<std::size_t>(W) * static_cast<std::size_t>(H / 2));
    SwsContext* sws = sws_getContext(W, H, AV_PIX_FMT_BGR0, W, H, AV_PIX_FMT_NV12, SWS_POINT, nullptr, nullptr,
                                     nullptr);
    if (!sws) {
        cairo_surface_destroy(surface);
        throw std::runtime_error("no colour conversion");
    }
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(sws, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    const std::uint8_t* src[] = {cairo_image_surface_get_data(surface)};
    const int srcStride[] = {cairo_image_surface_get_stride(surface)};
    std::uint8_t* dst[] = {lumaCanvas_.data(), chromaCanvas_.data()};
    const int dstStride[] = {W, W};
    sws_scale(sws, src, srcStride, 0, H, dst, dstStride);
    sws_freeContext(sws);
    cairo_surface_destroy(surface);

    pool_ = hostcore::FramePool::make({width, height}, 4);
}

std::int64_t SyntheticFrameRenderer::startRow(std::int64_t offset) const {
    // The remainder keeps the sign of the offset; a negative one counts from the end of the window.
    std::int64_t row = offset % height_;
    if (row < 0) {
        row += height_;
    }
    return row & ~std::int64_t{1};
}

std::shared_ptr<hostcore::FrameBuffer> SyntheticFrameRenderer::render(std::int64_t offset) {
    auto buffer = pool_->acquire();
    if (!buffer) {
        return nullptr;
    }
    const auto start = static_cast<std::size_t>(startRow(offset));
    const auto w = static_cast<std::size_t>(width_);
    const auto h = static_cast<std::size_t>(height_);
    auto luma = buffer->lumaPlane();
    auto chroma = buffer->chromaPlane();
    for (std::size_t row = 0; row < h; ++row) {
        std::memcpy(luma.data() + row * buffer->lumaStride(), lumaCanvas_.data() + (start + row) * w, w);
    }
    for (std::size_t row = 0; row < h / 2; ++row) {
        std::memcpy(chroma.data() + row * buffer->chromaStride(), chromaCanvas_.data() + (start / 2 + row) * w, w);
    }
    return buffer;
}

} // namespace druvel::media
