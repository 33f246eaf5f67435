#include "tests/app/clipboard/ImageFixtures.h"

#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <jpeglib.h>
#include <stdexcept>
#include <unistd.h>

namespace druvel::appclipboard::testing {

namespace {

std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

void putBig32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    bytes.at(at) = static_cast<std::uint8_t>(value >> 24);
    bytes.at(at + 1) = static_cast<std::uint8_t>(value >> 16);
    bytes.at(at + 2) = static_cast<std::uint8_t>(value >> 8);
    bytes.at(at + 3) = static_cast<std::uint8_t>(value);
}

std::uint32_t little(const Bytes& bytes, std::size_t at, int count) {
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) {
        value = (value << 8) | bytes.at(at + static_cast<std::size_t>(i));
    }
    return value;
}

void putLittle(Bytes& bytes, std::size_t at, int count, std::uint32_t value) {
    for (int i = 0; i < count; ++i) {
        bytes.at(at + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

} // namespace

BitmapImage pattern(std::uint32_t width, std::uint32_t height, std::uint8_t seed) {
    Bytes rgba(static_cast<std::size_t>(width) * height * 4);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
            p[0] = static_cast<std::uint8_t>(x * 7 + seed);
            p[1] = static_cast<std::uint8_t>(y * 13 + seed * 3);
            p[2] = static_cast<std::uint8_t>((x ^ y) + seed * 5);
            p[3] = 255;
        }
    }
    return *BitmapImage::fromRGBA(width, height, std::move(rgba));
}

BitmapImage translucentPattern(std::uint32_t width, std::uint32_t height) {
    Bytes rgba = pattern(width, height, 9).rgba();
    for (std::uint32_t y = 0; y < height; ++y) {
        rgba[static_cast<std::size_t>(y) * width * 4 + 3] = 128;
        // A colour that survives premultiplying by 128/255 and back exactly.
        rgba[static_cast<std::size_t>(y) * width * 4 + 0] = 255;
        rgba[static_cast<std::size_t>(y) * width * 4 + 1] = 0;
        rgba[static_cast<std::size_t>(y) * width * 4 + 2] = 0;
    }
    return *BitmapImage::fromRGBA(width, height, std::move(rgba));
}

Bytes pngOf(const BitmapImage& image) { return image.pngRepresentation().value(); }
Bytes tiffOf(const BitmapImage& image) { return image.tiffRepresentation().value(); }

Bytes jpegOf(std::uint32_t width, std::uint32_t height, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    jpeg_start_compress(&info, TRUE);
    Bytes row(static_cast<std::size_t>(width) * 3);
    for (std::uint32_t x = 0; x < width; ++x) {
        row[x * 3] = red;
        row[x * 3 + 1] = green;
        row[x * 3 + 2] = blue;
    }
    while (info.next_scanline < info.image_height) {
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&info, &pointer, 1);
    }
    jpeg_finish_compress(&info);
    Bytes result(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return result;
}

Bytes deflateTiffOf(const BitmapImage& image, std::uint32_t rowsPerStrip, std::uint32_t tileSide) {
    char path[] = "/tmp/druvel-tiff-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) {
        throw std::runtime_error("mkstemp");
    }
    TIFF* tiff = TIFFFdOpen(fd, path, "w");
    const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, image.width());
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, image.height());
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    const std::size_t rowBytes = static_cast<std::size_t>(image.width()) * 4;
    if (tileSide == 0) {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
        Bytes row(rowBytes);
        for (std::uint32_t y = 0; y < image.height(); ++y) {
            std::memcpy(row.data(), image.rgba().data() + rowBytes * y, rowBytes);
            TIFFWriteScanline(tiff, row.data(), y, 0);
        }
    } else {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, tileSide);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, tileSide);
        Bytes tile(static_cast<std::size_t>(tileSide) * tileSide * 4);
        for (std::uint32_t top = 0; top < image.height(); top += tileSide) {
            for (std::uint32_t left = 0; left < image.width(); left += tileSide) {
                std::fill(tile.begin(), tile.end(), 0);
                for (std::uint32_t y = top; y < std::min(image.height(), top + tileSide); ++y) {
                    const std::size_t count = std::min(image.width() - left, tileSide) * std::size_t{4};
                    std::memcpy(tile.data() + (y - top) * tileSide * std::size_t{4},
                                image.rgba().data() + rowBytes * y + left * std::size_t{4}, count);
                }
                TIFFWriteTile(tiff, tile.data(), left, top, 0, 0);
            }
        }
    }
    TIFFClose(tiff);
    FILE* in = std::fopen(path, "rb");
    Bytes file;
    for (int c = std::fgetc(in); c != EOF; c = std::fgetc(in)) {
        file.push_back(static_cast<std::uint8_t>(c));
    }
    std::fclose(in);
    ::unlink(path);
    return file;
}

Bytes pngEncoded(std::uint32_t width, std::uint32_t height, int colourType, int bitDepth, bool interlaced,
                 const Bytes& rows, const Bytes& palette, const Bytes& paletteAlpha) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Bytes file;
    png_set_write_fn(
        png, &file,
        [](png_structp p, png_bytep data, std::size_t length) {
            auto* out = static_cast<Bytes*>(png_get_io_ptr(p));
            out->insert(out->end(), data, data + length);
        },
        [](png_structp) {});
    png_set_IHDR(png, info, width, height, bitDepth, colourType, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> colours;
    for (std::size_t i = 0; i + 2 < palette.size(); i += 3) {
        colours.push_back({palette[i], palette[i + 1], palette[i + 2]});
    }
    if (!colours.empty()) {
        png_set_PLTE(png, info, colours.data(), static_cast<int>(colours.size()));
    }
    if (!paletteAlpha.empty()) {
        png_set_tRNS(png, info, paletteAlpha.data(), static_cast<int>(paletteAlpha.size()), nullptr);
    }
    png_write_info(png, info);
    const std::size_t rowBytes = rows.size() / height;
    std::vector<png_bytep> pointers;
    for (std::uint32_t y = 0; y < height; ++y) {
        pointers.push_back(const_cast<png_bytep>(rows.data() + rowBytes * y));
    }
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return file;
}

Bytes progressiveJpeg(std::uint32_t width, std::uint32_t height, int bandsPerComponent) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    // The DC coefficients of all components in one scan, then the 63 AC coefficients of each
    // component cut into bands.
    std::vector<jpeg_scan_info> scans;
    jpeg_scan_info dc{};
    dc.comps_in_scan = 3;
    for (int c = 0; c < 3; ++c) {
        dc.component_index[c] = c;
    }
    scans.push_back(dc);
    for (int c = 0; c < 3; ++c) {
        for (int band = 0; band < bandsPerComponent; ++band) {
            jpeg_scan_info ac{};
            ac.comps_in_scan = 1;
            ac.component_index[0] = c;
            ac.Ss = 1 + band * 63 / bandsPerComponent;
            ac.Se = (band + 1) * 63 / bandsPerComponent;
            scans.push_back(ac);
        }
    }
    info.scan_info = scans.data();
    info.num_scans = static_cast<int>(scans.size());
    jpeg_start_compress(&info, TRUE);
    Bytes row(static_cast<std::size_t>(width) * 3, 128);
    while (info.next_scanline < info.image_height) {
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&info, &pointer, 1);
    }
    jpeg_finish_compress(&info);
    Bytes result(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return result;
}

Bytes declaringDimensions(Bytes file, std::uint32_t width, std::uint32_t height) {
    switch (sniffImageFormat(file).value()) {
    case ImageFormat::png:
        // Signature (8), IHDR length and name (8), then width and height; the CRC covers name and data.
        putBig32(file, 16, width);
        putBig32(file, 20, height);
        putBig32(file, 29, crc32(file.data() + 12, 17));
        return file;
    case ImageFormat::jpeg:
        // The baseline frame header: FF C0, length (2), precision (1), height (2), width (2).
        for (std::size_t i = 2; i + 8 < file.size(); ++i) {
            if (file[i] == 0xFF && file[i + 1] == 0xC0) {
                file[i + 5] = static_cast<std::uint8_t>(height >> 8);
                file[i + 6] = static_cast<std::uint8_t>(height);
                file[i + 7] = static_cast<std::uint8_t>(width >> 8);
                file[i + 8] = static_cast<std::uint8_t>(width);
                return file;
            }
        }
        throw std::runtime_error("no frame header");
    case ImageFormat::tiff: {
        if (file.at(0) != 'I') {
            throw std::runtime_error("only little-endian TIFF");
        }
        const std::size_t directory = little(file, 4, 4);
        const std::uint32_t entries = little(file, directory, 2);
        for (std::uint32_t i = 0; i < entries; ++i) {
            const std::size_t entry = directory + 2 + i * 12;
            const std::uint32_t tag = little(file, entry, 2);
            const std::uint32_t type = little(file, entry + 2, 2);
            if (tag == 256 || tag == 257) {
                putLittle(file, entry + 8, type == 3 ? 2 : 4, tag == 256 ? width : height);
            }
        }
        return file;
    }
    }
    return file;
}

} // namespace druvel::appclipboard::testing
