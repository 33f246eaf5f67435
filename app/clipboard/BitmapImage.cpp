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

namespace druvel::appclipboard {

namespace {

// libtiff never allocates more than this in one piece while reading or writing a clipboard image.
constexpr tmsize_t tiffMaxSingleAllocation = 512 * 1024 * 1024;

// ---- PNG (libpng's simplified interface: no longjmp reaches this code) ----

struct PngReader {
    png_image image{};
    PngReader() { image.version = PNG_IMAGE_VERSION; }
    ~PngReader() { png_image_free(&image); }
    bool begin(ByteView data) { return png_image_begin_read_from_memory(&image, data.data(), data.size()) != 0; }
};

std::optional<ImageDimensions> pngDimensions(ByteView data) {
    PngReader reader;
    if (!reader.begin(data)) {
        return std::nullopt;
    }
    return ImageDimensions{reader.image.width, reader.image.height};
}

std::optional<BitmapImage> decodePng(ByteView data) {
    PngReader reader;
    if (!reader.begin(data) || !withinDecodeCap({reader.image.width, reader.image.height})) {
        return std::nullopt;
    }
    reader.image.format = PNG_FORMAT_RGBA;
    Bytes pixels(static_cast<std::size_t>(reader.image.width) * reader.image.height * 4);
    if (png_image_finish_read(&reader.image, nullptr, pixels.data(), 0, nullptr) == 0) {
        return std::nullopt;
    }
    return BitmapImage::fromRGBA(reader.image.width, reader.image.height, std::move(pixels));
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

// Reads the header into *width and *height and, when `pixels` is given, decodes into it as RGBA
// (it must hold width × height × 4 bytes of the dimensions read before). Returns false on damaged
// data.
bool runJpeg(const std::uint8_t* data, std::size_t size, std::uint32_t* width, std::uint32_t* height,
             std::uint8_t* pixels) {
    jpeg_decompress_struct info;
    std::memset(&info, 0, sizeof info);
    JpegErrorManager errors;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = jpegErrorExit;
    errors.base.output_message = jpegQuiet;
    errors.base.emit_message = jpegQuietLevel;
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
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
    if (!runJpeg(data.data(), data.size(), &width, &height, nullptr)) {
        return std::nullopt;
    }
    return ImageDimensions{width, height};
}

std::optional<BitmapImage> decodeJpeg(ByteView data) {
    const auto dimensions = jpegDimensions(data);
    if (!dimensions || !withinDecodeCap(*dimensions)) {
        return std::nullopt;
    }
    std::uint32_t width = dimensions->width;
    std::uint32_t height = dimensions->height;
    Bytes rgba(static_cast<std::size_t>(width) * height * 4);
    if (!runJpeg(data.data(), data.size(), &width, &height, rgba.data())) {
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

std::optional<BitmapImage> decodeTiff(ByteView data) {
    TiffMemory memory{data.data(), nullptr, data.size(), 0};
    TiffHandle tiff = openTiff(memory, "rm");
    if (!tiff) {
        return std::nullopt;
    }
    const auto dimensions = tiffDimensions(tiff.get());
    if (!dimensions || !withinDecodeCap(*dimensions)) {
        return std::nullopt;
    }
    char message[1024] = {};
    if (TIFFRGBAImageOK(tiff.get(), message) != 1) {
        return std::nullopt;
    }
    // libtiff fills 32-bit words of premultiplied colour; they are turned into straight RGBA bytes in
    // place, so the picture is held once.
    const std::size_t count = static_cast<std::size_t>(dimensions->width) * dimensions->height;
    Bytes rgba(count * 4);
    auto* raster = reinterpret_cast<std::uint32_t*>(rgba.data());
    if (TIFFReadRGBAImageOriented(tiff.get(), dimensions->width, dimensions->height, raster, ORIENTATION_TOPLEFT,
                                  0) != 1) {
        return std::nullopt;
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
    return pixels > 0 && pixels <= maxDecodedPixels;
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

std::optional<BitmapImage> BitmapImage::decode(ByteView data) {
    const auto format = sniffImageFormat(data);
    if (!format) {
        return std::nullopt;
    }
    switch (*format) {
    case ImageFormat::png:
        return decodePng(data);
    case ImageFormat::jpeg:
        return decodeJpeg(data);
    case ImageFormat::tiff:
        return decodeTiff(data);
    }
    return std::nullopt;
}

std::optional<BitmapImage> BitmapImage::fromRGBA(std::uint32_t width, std::uint32_t height, Bytes rgba) {
    if (!withinDecodeCap({width, height}) || rgba.size() != static_cast<std::size_t>(width) * height * 4) {
        return std::nullopt;
    }
    return BitmapImage(width, height, std::move(rgba));
}

std::optional<Bytes> BitmapImage::pngRepresentation() const {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width_;
    image.height = height_;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    if (png_image_write_to_memory(&image, nullptr, &size, 0, rgba_.data(), 0, nullptr) == 0 || size == 0) {
        png_image_free(&image);
        return std::nullopt;
    }
    Bytes encoded(size);
    if (png_image_write_to_memory(&image, encoded.data(), &size, 0, rgba_.data(), 0, nullptr) == 0) {
        png_image_free(&image);
        return std::nullopt;
    }
    encoded.resize(size);
    return encoded;
}

std::optional<Bytes> BitmapImage::tiffRepresentation() const {
    Bytes encoded;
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
