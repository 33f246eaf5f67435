#include "app/media/UnchangedMacroblocks.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define DRUVEL_UNCHANGED_X86 1
#endif

namespace druvel::media {

namespace {

// Compares one row of the picture with the kept row; on a difference marks the blocks it touches
// (`rowBytes` bytes per block) and takes the new row.
void compareRow(const std::uint8_t* row, std::uint8_t* kept, std::size_t width, std::size_t rowBytes,
                std::vector<std::uint8_t>& changed) {
    if (std::memcmp(row, kept, width) == 0) {
        return;
    }
    for (std::size_t block = 0, x = 0; x < width; ++block, x += rowBytes) {
        const std::size_t n = std::min(rowBytes, width - x);
        if (!changed[block] && std::memcmp(row + x, kept + x, n) != 0) {
            changed[block] = 1;
        }
    }
    std::memcpy(kept, row, width);
}

#ifdef DRUVEL_UNCHANGED_X86
// The same for 16-byte blocks, 32 bytes (two blocks) at a time in one pass: each pair compared,
// its blocks marked and its bytes taken only where they differ.
__attribute__((target("avx2"))) void compareRowAvx2(const std::uint8_t* row, std::uint8_t* kept, std::size_t width,
                                                    std::vector<std::uint8_t>& changed) {
    std::size_t x = 0;
    for (; x + 32 <= width; x += 32) {
        const __m256i now = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x));
        const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kept + x));
        const auto same = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(now, before)));
        if (same != 0xFFFFFFFFu) {
            changed[x / 16] |= (same & 0xFFFFu) != 0xFFFFu;
            changed[x / 16 + 1] |= (same >> 16) != 0xFFFFu;
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(kept + x), now);
        }
    }
    for (; x < width; x += 16) {
        const std::size_t n = std::min<std::size_t>(16, width - x);
        if (std::memcmp(row + x, kept + x, n) != 0) {
            changed[x / 16] = 1;
            std::memcpy(kept + x, row + x, n);
        }
    }
}

bool hasAvx2() { return __builtin_cpu_supports("avx2"); }
#endif

// Unmarks the unchanged blocks whose left and upper neighbours are both unmarked.
void keepSkippable(std::vector<std::uint8_t>& flags, std::size_t columns, std::size_t rows) {
    // In raster order, so that a block's left and upper neighbours are already decided.
    for (std::size_t row = 1; row < rows; ++row) {
        for (std::size_t column = 1; column < columns; ++column) {
            auto& flag = flags[row * columns + column];
            if (flag && !flags[row * columns + column - 1] && !flags[(row - 1) * columns + column]) {
                flag = 0;
            }
        }
    }
}

} // namespace

bool UnchangedMacroblocks::compare(const hostcore::FrameBuffer& picture, std::vector<std::uint8_t>& flags) {
    const auto size = picture.size();
    const auto width = static_cast<std::size_t>(size.width);
    const auto height = static_cast<std::size_t>(size.height);
    const std::size_t chromaHeight = (height + 1) / 2;
    const auto* luma = picture.lumaPlane().data();
    const auto* chroma = picture.chromaPlane().data();
    const std::size_t lumaStride = picture.lumaStride(), chromaStride = picture.chromaStride();

    if (size != size_) {
        // Nothing to compare with: keep this picture for the next one.
        size_ = size;
        luma_.resize(width * height);
        chroma_.resize(width * chromaHeight);
        for (std::size_t y = 0; y < height; ++y) {
            std::memcpy(luma_.data() + y * width, luma + y * lumaStride, width);
        }
        for (std::size_t y = 0; y < chromaHeight; ++y) {
            std::memcpy(chroma_.data() + y * width, chroma + y * chromaStride, width);
        }
        return false;
    }

    const std::size_t columns = (width + 15) / 16, rows = (height + 15) / 16;
    flags.assign(columns * rows, unchanged);
    std::vector<std::uint8_t> changed(columns);
    const auto compareOne = [&](const std::uint8_t* row, std::uint8_t* kept) {
#ifdef DRUVEL_UNCHANGED_X86
        static const bool avx2 = hasAvx2();
        if (avx2) {
            compareRowAvx2(row, kept, width, changed);
            return;
        }
#endif
        compareRow(row, kept, width, 16, changed);
    };
    for (std::size_t row = 0; row < rows; ++row) {
        std::fill(changed.begin(), changed.end(), 0);
        // A block's 16 luma rows, and its 8 chroma rows of interleaved Cb/Cr (16 bytes wide too).
        for (std::size_t y = row * 16; y < std::min(height, row * 16 + 16); ++y) {
            compareOne(luma + y * lumaStride, luma_.data() + y * width);
        }
        for (std::size_t y = row * 8; y < std::min(chromaHeight, row * 8 + 8); ++y) {
            compareOne(chroma + y * chromaStride, chroma_.data() + y * width);
        }
        for (std::size_t column = 0; column < columns; ++column) {
            if (changed[column]) {
                flags[row * columns + column] = 0;
            }
        }
    }
    keepSkippable(flags, columns, rows);
    return true;
}

} // namespace druvel::media
