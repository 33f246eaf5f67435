#include "app/clipboard/BitmapImage.h"

#include <png.h>
#include <tiffio.h>

#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <jpeglib.h>
#include <limits>
#include <memory>
#include <new>

namespace druvel::appclipboard {

namespace {

// libtiff never allocates more than this in one piece, and no strip or tile may decode to more: a
// whole picture at the pixel cap as RGBA.
constexpr tmsize_t tiffMaxSingleAllocation = static_cast<tmsize_t>(maxDecodedPixels * 4);
// TIFF is decoded in bands of at least this many rows (whole strips or rows of tiles), the budget
// checked between bands.
constexpr std::uint32_t tiffBandRows = 256;
// libjpeg keeps a progressive picture's coefficients (two bytes per sample) in memory it counts
// against this: enough for three full-resolution components at the pixel cap.
constexpr long jpegMaxMemory = 256L * 1024 * 1024;
// libpng reads no ancillary chunk larger than this, and at most so many of them.
constexpr png_alloc_size_t pngMaxChunkBytes = 1024 * 1024;
constexpr png_uint_32 pngMaxChunkCount = 64;

// ---- PNG (libpng reports errors by longjmp: only plain C values live across the setjmp) ----

struct PngInput {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position;
};

[[noreturn]] void pngFail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngQuiet(png_structp, png_const_charp) {}

void pngRead(png_structp png, png_bytep out, std::size_t length) {
    auto* input = static_cast<PngInput*>(png_get_io_ptr(png));
    if (length > input->size - input->position) {
        png_error(png, "truncated");
    }
    std::memcpy(out, input->data + input->position, length);
    input->position += length;
}

// Reads the header into *width and *height and, when `pixels` is given, decodes into it as RGBA
// (it must hold width × height × 4 bytes of the dimensions read before). Returns false on damaged
// data, a header over libpng's limits, or a spent budget.
bool runPng(const std::uint8_t* data, std::size_t size, std::uint32_t* width, std::uint32_t* height,
            std::uint8_t* pixels, const ConversionBudget* budget) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFail, pngQuiet);
    if (png == nullptr) {
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    PngInput input{data, size, 0};
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_user_limits(png, maxImageSide, maxImageSide);
    png_set_chunk_malloc_max(png, pngMaxChunkBytes);
    png_set_chunk_cache_max(png, pngMaxChunkCount);
    // Every ancillary chunk but transparency (text, colour profiles, ...) is skipped unread: only
    // the pixels matter here, and compressed text is a bomb of its own.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_read_fn(png, &input, pngRead);
    png_read_info(png, info);
    if (pixels == nullptr) {
        *width = png_get_image_width(png, info);
        *height = png_get_image_height(png, info);
        png_destroy_read_struct(&png, &info, nullptr);
        return true;
    }
    if (png_get_image_width(png, info) != *width || png_get_image_height(png, info) != *height) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_expand(png);
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const std::size_t rowBytes = static_cast<std::size_t>(*width) * 4;
    if (png_get_rowbytes(png, info) != rowBytes) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    for (int pass = 0; pass < passes; ++pass) {
        for (std::uint32_t y = 0; y < *height; ++y) {
            if (budget->spent()) {
                png_destroy_read_struct(&png, &info, nullptr);
                return false;
            }
            png_read_row(png, pixels + rowBytes * y, nullptr);
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

std::optional<ImageDimensions> pngDimensions(ByteView data) {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (!runPng(data.data(), data.size(), &width, &height, nullptr, nullptr)) {
        return std::nullopt;
    }
    return ImageDimensions{width, height};
}

std::optional<BitmapImage> decodePng(ByteView data, const ConversionBudget& budget) {
    const auto dimensions = pngDimensions(data);
    if (!dimensions || !withinDecodeCap(*dimensions)) {
        return std::nullopt;
    }
    std::uint32_t width = dimensions->width;
    std::uint32_t height = dimensions->height;
    Bytes rgba(static_cast<std::size_t>(width) * height * 4);
    if (!runPng(data.data(), data.size(), &width, &height, rgba.data(), &budget)) {
        return std::nullopt;
    }
    return BitmapImage::fromRGBA(width, height, std::move(rgba));
}

void pngWrite(png_structp png, png_bytep data, std::size_t length) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    try {
        out->insert(out->end(), data, data + length);
    } catch (const std::bad_alloc&) {
        png_error(png, "out of memory");
    }
}
void pngFlush(png_structp) {}

// Encodes RGBA rows as PNG into *out in one pass; false on failure or a spent budget.
bool writePng(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, Bytes* out,
              const ConversionBudget* budget) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFail, pngQuiet);
    if (png == nullptr) {
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, pngWrite, pngFlush);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    for (std::uint32_t y = 0; y < height; ++y) {
        if (budget->spent()) {
            png_destroy_write_struct(&png, &info);
            return false;
        }
        png_write_row(png, rgba + rowBytes * y);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// ---- JPEG (libjpeg reports errors by longjmp: only plain C values live across the setjmp) ----

struct JpegErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

[[noreturn]] void jpegErrorExit(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegErrorManager*>(info->err)->jump, 1);
}
void jpegQuiet(j_common_ptr) {}
void jpegQuietLevel(j_common_ptr, int) {}

// Stops a decompression by the error path: too many scans, or the budget spent.
struct JpegProgress {
    jpeg_progress_mgr base;
    const ConversionBudget* budget;
};

void jpegProgress(j_common_ptr info) {
    const auto* progress = reinterpret_cast<const JpegProgress*>(info->progress);
    const auto* decompress = reinterpret_cast<const jpeg_decompress_struct*>(info);
    if (decompress->input_scan_number > maxJpegScans || (progress->budget != nullptr && progress->budget->spent())) {
        std::longjmp(reinterpret_cast<JpegErrorManager*>(info->err)->jump, 1);
    }
}

// Reads the header into *width and *height and, when `pixels` is given, decodes into it as RGBA
// (it must hold width × height × 4 bytes of the dimensions read before). Returns false on damaged
// data, a picture over the library's limits, or a spent budget.
bool runJpeg(const std::uint8_t* data, std::size_t size, std::uint32_t* width, std::uint32_t* height,
             std::uint8_t* pixels, const ConversionBudget* budget) {
    jpeg_decompress_struct info;
    std::memset(&info, 0, sizeof info);
    JpegErrorManager errors;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = jpegErrorExit;
    errors.base.output_message = jpegQuiet;
    errors.base.emit_message = jpegQuietLevel;
    JpegProgress progress{};
    progress.base.progress_monitor = jpegProgress;
    progress.budget = budget;
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    info.mem->max_memory_to_use = jpegMaxMemory;
    info.progress = &progress.base;
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    if (pixels == nullptr) {
        *width = info.image_width;
        *height = info.image_height;
        jpeg_destroy_decompress(&info);
        return true;
    }
    info.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&info);
    if (info.output_width != *width || info.output_height != *height) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    const std::size_t rowBytes = static_cast<std::size_t>(info.output_width) * 4;
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = pixels + rowBytes * info.output_scanline;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

std::optional<ImageDimensions> jpegDimensions(ByteView data) {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (!runJpeg(data.data(), data.size(), &width, &height, nullptr, nullptr)) {
        return std::nullopt;
    }
    return ImageDimensions{width, height};
}

std::optional<BitmapImage> decodeJpeg(ByteView data, const ConversionBudget& budget) {
    const auto dimensions = jpegDimensions(data);
    if (!dimensions || !withinDecodeCap(*dimensions)) {
        return std::nullopt;
    }
    std::uint32_t width = dimensions->width;
    std::uint32_t height = dimensions->height;
    Bytes rgba(static_cast<std::size_t>(width) * height * 4);
    if (!runJpeg(data.data(), data.size(), &width, &height, rgba.data(), &budget)) {
        return std::nullopt;
    }
    return BitmapImage::fromRGBA(width, height, std::move(rgba));
}

// ---- TIFF (libtiff over memory through client procedures) ----

struct TiffMemory {
    const std::uint8_t* readData = nullptr;
    Bytes* writeData = nullptr;
    std::uint64_t size = 0;
    std::uint64_t position = 0;
};

tmsize_t tiffRead(thandle_t handle, void* buffer, tmsize_t count) {
    auto* memory = static_cast<TiffMemory*>(handle);
    if (memory->readData == nullptr || count < 0 || memory->position >= memory->size) {
        return 0;
    }
    const std::uint64_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(count), memory->size - memory->position);
    std::memcpy(buffer, memory->readData + memory->position, n);
    memory->position += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t tiffWrite(thandle_t handle, void* buffer, tmsize_t count) {
    auto* memory = static_cast<TiffMemory*>(handle);
    if (memory->writeData == nullptr || count < 0) {
        return 0;
    }
    const std::uint64_t end = memory->position + static_cast<std::uint64_t>(count);
    if (end > memory->writeData->size()) {
        memory->writeData->resize(end);
    }
    std::memcpy(memory->writeData->data() + memory->position, buffer, static_cast<std::size_t>(count));
    memory->position = end;
    memory->size = std::max<std::uint64_t>(memory->size, end);
    return count;
}

toff_t tiffSeek(thandle_t handle, toff_t offset, int whence) {
    auto* memory = static_cast<TiffMemory*>(handle);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR) {
        base = memory->position;
    } else if (whence == SEEK_END) {
        base = memory->size;
    }
    const std::uint64_t target = base + offset;
    if (target < base || (memory->writeData == nullptr && target > memory->size)) {
        return static_cast<toff_t>(-1);
    }
    memory->position = target;
    return target;
}

int tiffClose(thandle_t) { return 0; }
toff_t tiffSize(thandle_t handle) { return static_cast<TiffMemory*>(handle)->size; }
int tiffMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void tiffUnmap(thandle_t, tdata_t, toff_t) {}
int tiffQuiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

TiffHandle openTiff(TiffMemory& memory, const char* mode) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, tiffMaxSingleAllocation);
    TIFFOpenOptionsSetErrorHandlerExtR(options, tiffQuiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, tiffQuiet, nullptr);
    TIFF* tiff = TIFFClientOpenExt("clipboard", mode, &memory, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize,
                                   tiffMap, tiffUnmap, options);
    TIFFOpenOptionsFree(options);
    return TiffHandle(tiff);
}

std::optional<ImageDimensions> tiffDimensions(TIFF* tiff) {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) != 1 || TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height) != 1) {
        return std::nullopt;
    }
    return ImageDimensions{width, height};
}

std::optional<ImageDimensions> tiffDimensions(ByteView data) {
    TiffMemory memory{data.data(), nullptr, data.size(), 0};
    TiffHandle tiff = openTiff(memory, "rm");
    return tiff ? tiffDimensions(tiff.get()) : std::nullopt;
}

struct TiffRGBAImageEnd {
    void operator()(TIFFRGBAImage* image) const { TIFFRGBAImageEnd(image); }
};

std::optional<BitmapImage> decodeTiff(ByteView data, const ConversionBudget& budget) {
    TiffMemory memory{data.data(), nullptr, data.size(), 0};
    TiffHandle tiff = openTiff(memory, "rm");
    if (!tiff) {
        return std::nullopt;
    }
    TIFF* t = tiff.get();
    const auto dimensions = tiffDimensions(t);
    if (!dimensions || !withinDecodeCap(*dimensions)) {
        return std::nullopt;
    }
    const bool tiled = TIFFIsTiled(t) != 0;
    if ((tiled ? TIFFTileSize64(t) : TIFFStripSize64(t)) > static_cast<std::uint64_t>(tiffMaxSingleAllocation)) {
        return std::nullopt;
    }
    char message[1024] = {};
    TIFFRGBAImage image{};
    if (TIFFRGBAImageOK(t, message) != 1 || TIFFRGBAImageBegin(&image, t, 0, message) != 1) {
        return std::nullopt;
    }
    const std::unique_ptr<TIFFRGBAImage, TiffRGBAImageEnd> ending(&image);
    image.req_orientation = ORIENTATION_TOPLEFT;
    // A picture stored top to bottom is read in bands of whole strips or rows of tiles, so that
    // each is decoded once; any other orientation in one piece.
    const std::uint32_t width = dimensions->width;
    const std::uint32_t height = dimensions->height;
    std::uint32_t band = height;
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(t, TIFFTAG_ORIENTATION, &orientation);
    if (orientation == ORIENTATION_TOPLEFT) {
        std::uint32_t unit = 0;
        if (tiled) {
            TIFFGetField(t, TIFFTAG_TILELENGTH, &unit);
        } else {
            TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &unit);
        }
        if (unit > 0 && unit < height) {
            band = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(height, (tiffBandRows + unit - 1) / unit * std::uint64_t{unit}));
        }
    }
    // libtiff fills 32-bit words of premultiplied colour; they are turned into straight RGBA bytes in
    // place, so the picture is held once.
    const std::size_t count = static_cast<std::size_t>(width) * height;
    Bytes rgba(count * 4);
    auto* raster = reinterpret_cast<std::uint32_t*>(rgba.data());
    for (std::uint32_t y = 0; y < height; y += band) {
        if (budget.spent()) {
            return std::nullopt;
        }
        image.row_offset = static_cast<int>(y);
        image.col_offset = 0;
        const std::uint32_t rows = std::min(band, height - y);
        if (TIFFRGBAImageGet(&image, raster + static_cast<std::size_t>(width) * y, width, rows) != 1) {
            return std::nullopt;
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t word = 0;
        std::memcpy(&word, rgba.data() + i * 4, 4);
        const std::uint32_t alpha = TIFFGetA(word);
        std::uint8_t pixel[4] = {0, 0, 0, 0};
        if (alpha != 0) {
            const std::uint32_t colour[3] = {TIFFGetR(word), TIFFGetG(word), TIFFGetB(word)};
            for (int c = 0; c < 3; ++c) {
                pixel[c] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (colour[c] * 255 + alpha / 2) / alpha));
            }
            pixel[3] = static_cast<std::uint8_t>(alpha);
        }
        std::memcpy(rgba.data() + i * 4, pixel, 4);
    }
    return BitmapImage::fromRGBA(dimensions->width, dimensions->height, std::move(rgba));
}

} // namespace

std::optional<ImageFormat> sniffImageFormat(ByteView data) {
    static constexpr std::uint8_t png[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    static constexpr std::uint8_t jpeg[] = {0xFF, 0xD8, 0xFF};
    static constexpr std::uint8_t tiffLittle[] = {'I', 'I', 42, 0};
    static constexpr std::uint8_t tiffBig[] = {'M', 'M', 0, 42};
    static constexpr std::uint8_t bigTiffLittle[] = {'I', 'I', 43, 0};
    static constexpr std::uint8_t bigTiffBig[] = {'M', 'M', 0, 43};
    const auto startsWith = [&](std::span<const std::uint8_t> magic) {
        return data.size() >= magic.size() && std::equal(magic.begin(), magic.end(), data.begin());
    };
    if (startsWith(png)) {
        return ImageFormat::png;
    }
    if (startsWith(jpeg)) {
        return ImageFormat::jpeg;
    }
    if (startsWith(tiffLittle) || startsWith(tiffBig) || startsWith(bigTiffLittle) || startsWith(bigTiffBig)) {
        return ImageFormat::tiff;
    }
    return std::nullopt;
}

bool withinDecodeCap(ImageDimensions dimensions) {
    const std::uint64_t pixels = static_cast<std::uint64_t>(dimensions.width) * dimensions.height;
    return pixels > 0 && pixels <= maxDecodedPixels && dimensions.width <= maxImageSide &&
           dimensions.height <= maxImageSide;
}

std::optional<ImageDimensions> declaredImageDimensions(ByteView data) {
    const auto format = sniffImageFormat(data);
    if (!format) {
        return std::nullopt;
    }
    switch (*format) {
    case ImageFormat::png:
        return pngDimensions(data);
    case ImageFormat::jpeg:
        return jpegDimensions(data);
    case ImageFormat::tiff:
        return tiffDimensions(data);
    }
    return std::nullopt;
}

std::optional<BitmapImage> BitmapImage::decode(ByteView data, const ConversionBudget& budget) {
    const auto format = sniffImageFormat(data);
    if (!format) {
        return std::nullopt;
    }
    switch (*format) {
    case ImageFormat::png:
        return decodePng(data, budget);
    case ImageFormat::jpeg:
        return decodeJpeg(data, budget);
    case ImageFormat::tiff:
        return decodeTiff(data, budget);
    }
    return std::nullopt;
}

std::optional<BitmapImage> BitmapImage::fromRGBA(std::uint32_t width, std::uint32_t height, Bytes rgba) {
    if (!withinDecodeCap({width, height}) || rgba.size() != static_cast<std::size_t>(width) * height * 4) {
        return std::nullopt;
    }
    return BitmapImage(width, height, std::move(rgba));
}

std::optional<Bytes> BitmapImage::pngRepresentation(const ConversionBudget& budget) const {
    Bytes encoded;
    if (!writePng(rgba_.data(), width_, height_, &encoded, &budget)) {
        return std::nullopt;
    }
    return encoded;
}

std::optional<Bytes> BitmapImage::tiffRepresentation(const ConversionBudget& budget) const {
    Bytes encoded;
    // The pixels, the offset and size of each strip (at most one strip per row) and a header and
    // directory of a few hundred bytes: one allocation.
    encoded.reserve(rgba_.size() + static_cast<std::size_t>(height_) * 16 + 65536);
    TiffMemory memory{nullptr, &encoded, 0, 0};
    {
        TiffHandle tiff = openTiff(memory, "w");
        if (!tiff) {
            return std::nullopt;
        }
        TIFF* t = tiff.get();
        const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width_);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, height_);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4);
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
        const std::size_t rowBytes = static_cast<std::size_t>(width_) * 4;
        Bytes row(rowBytes);
        for (std::uint32_t y = 0; y < height_; ++y) {
            if (budget.spent()) {
                return std::nullopt;
            }
            std::memcpy(row.data(), rgba_.data() + rowBytes * y, rowBytes);
            if (TIFFWriteScanline(t, row.data(), y, 0) != 1) {
                return std::nullopt;
            }
        }
        if (TIFFFlush(t) != 1) {
            return std::nullopt;
        }
    }
    encoded.resize(memory.size);
    return encoded;
}

} // namespace druvel::appclipboard
