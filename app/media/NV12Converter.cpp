#include "app/media/NV12Converter.h"

#include "app/media/Bt709Coefficients.h"

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define DRUVEL_NV12_X86 1
#endif

namespace druvel::media {
namespace {

using namespace bt709;

// Luma: 15 fractional bits. Chroma: the sum of 16 weighted pixels (2 columns x 1, 3, 3, 1), so 19.
constexpr std::int32_t lumaBias = (16 << 15) + (1 << 14);
constexpr std::int32_t chromaBias = (128 << 19) + (1 << 18);

inline std::uint8_t clampByte(std::int32_t v) {
    return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

void lumaRowPortable(const std::uint8_t* src, std::uint8_t* dst, std::int32_t count) {
    for (std::int32_t i = 0; i < count; ++i) {
        const std::uint8_t* p = src + 4 * i;
        dst[i] = clampByte((yB * p[0] + yG * p[1] + yR * p[2] + lumaBias) >> 15);
    }
}

// `count` source pixels (even) of the four rows around one chroma row; writes count bytes of U, V.
void chromaRowPortable(const std::uint8_t* const rows[4], std::uint8_t* dst, std::int32_t count) {
    for (std::int32_t i = 0; i < count; i += 2) {
        std::int32_t sum[3] = {0, 0, 0};
        for (int r = 0; r < 4; ++r) {
            const std::int32_t weight = (r == 0 || r == 3) ? 1 : 3;
            const std::uint8_t* p = rows[r] + 4 * i;
            for (int c = 0; c < 3; ++c) {
                sum[c] += weight * (p[c] + p[c + 4]);
            }
        }
        dst[i] = clampByte((uB * sum[0] + uG * sum[1] + uR * sum[2] + chromaBias) >> 19);
        dst[i + 1] = clampByte((vB * sum[0] + vG * sum[1] + vR * sum[2] + chromaBias) >> 19);
    }
}

#ifdef DRUVEL_NV12_X86
// Four vectors of eight 32-bit results, in order, to 32 bytes.
__attribute__((target("avx2"))) inline void store32(std::uint8_t* dst, __m256i a, __m256i b, __m256i c, __m256i d) {
    const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm256_permutevar8x32_epi32(bytes, order));
}

__attribute__((target("avx2"))) inline __m256i weightedRows(__m256i a, __m256i b, __m256i c, __m256i d) {
    const __m256i inner = _mm256_add_epi16(b, c);
    return _mm256_add_epi16(_mm256_add_epi16(a, d), _mm256_add_epi16(inner, _mm256_add_epi16(inner, inner)));
}

__attribute__((target("avx2"))) void lumaRowAvx2(const std::uint8_t* src, std::uint8_t* dst, std::int32_t count) {
    const __m256i coefficients = _mm256_setr_epi16(yB, yG, yR, 0, yB, yG, yR, 0, yB, yG, yR, 0, yB, yG, yR, 0);
    const __m256i bias = _mm256_set1_epi32(lumaBias);
    const __m256i zero = _mm256_setzero_si256();
    std::int32_t i = 0;
    for (; i + 32 <= count; i += 32) {
        __m256i y[4];
        for (int k = 0; k < 4; ++k) {
            // Lanes hold pixels 0-3 and 4-7; unpacking gives 0, 1 | 4, 5 and 2, 3 | 6, 7.
            const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * (i + 8 * k)));
            const __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi8(p, zero), coefficients);
            const __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi8(p, zero), coefficients);
            y[k] = _mm256_srai_epi32(_mm256_add_epi32(_mm256_hadd_epi32(lo, hi), bias), 15);
        }
        store32(dst + i, y[0], y[1], y[2], y[3]);
    }
    lumaRowPortable(src + 4 * i, dst + i, count - i);
}

__attribute__((target("avx2"))) void chromaRowAvx2(const std::uint8_t* const rows[4], std::uint8_t* dst,
                                                   std::int32_t count) {
    const __m256i cu = _mm256_setr_epi16(uB, uG, uR, 0, uB, uG, uR, 0, uB, uG, uR, 0, uB, uG, uR, 0);
    const __m256i cv = _mm256_setr_epi16(vB, vG, vR, 0, vB, vG, vR, 0, vB, vG, vR, 0, vB, vG, vR, 0);
    const __m256i bias = _mm256_set1_epi32(chromaBias);
    const __m256i zero = _mm256_setzero_si256();
    std::int32_t i = 0;
    for (; i + 32 <= count; i += 32) {
        __m256i uv[4];
        for (int k = 0; k < 4; ++k) {
            const std::size_t offset = 4 * static_cast<std::size_t>(i + 8 * k);
            __m256i p[4];
            for (int r = 0; r < 4; ++r) {
                p[r] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[r] + offset));
            }
            // Weights 1, 3, 3, 1 down the rows, in 16 bits (at most 8 x 255).
            const __m256i lo = weightedRows(_mm256_unpacklo_epi8(p[0], zero), _mm256_unpacklo_epi8(p[1], zero),
                                            _mm256_unpacklo_epi8(p[2], zero), _mm256_unpacklo_epi8(p[3], zero));
            const __m256i hi = weightedRows(_mm256_unpackhi_epi8(p[0], zero), _mm256_unpackhi_epi8(p[1], zero),
                                            _mm256_unpackhi_epi8(p[2], zero), _mm256_unpackhi_epi8(p[3], zero));
            // Per pixel U and V, then the column pairs added: U0+U1, V0+V1, U2+U3, V2+V3 | 4..7.
            const __m256i a = _mm256_hadd_epi32(_mm256_madd_epi16(lo, cu), _mm256_madd_epi16(lo, cv));
            const __m256i b = _mm256_hadd_epi32(_mm256_madd_epi16(hi, cu), _mm256_madd_epi16(hi, cv));
            uv[k] = _mm256_srai_epi32(_mm256_add_epi32(_mm256_hadd_epi32(a, b), bias), 19);
        }
        store32(dst + i, uv[0], uv[1], uv[2], uv[3]);
    }
    const std::uint8_t* const rest[4] = {rows[0] + 4 * i, rows[1] + 4 * i, rows[2] + 4 * i, rows[3] + 4 * i};
    chromaRowPortable(rest, dst + i, count - i);
}
#endif

bool hasAvx2() {
#ifdef DRUVEL_NV12_X86
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

}  // namespace

NV12Converter::NV12Converter(Path path) : path_(path) {
    if (path_ == Path::automatic || path_ == Path::avx2) {
        path_ = hasAvx2() ? Path::avx2 : Path::portable;
    }
}

NV12Converter::Rect NV12Converter::aligned(Rect rect, std::int32_t width, std::int32_t height) {
    const std::int32_t x0 = std::max(rect.x, 0) & ~1;
    const std::int32_t y0 = std::max(rect.y, 0) & ~1;
    const std::int32_t x1 = std::min(rect.x + rect.width, width);
    const std::int32_t y1 = std::min(rect.y + rect.height, height);
    if (rect.width <= 0 || rect.height <= 0 || x1 <= x0 || y1 <= y0) {
        return {};
    }
    return {x0, y0, ((x1 + 1) & ~1) - x0, ((y1 + 1) & ~1) - y0};
}

void NV12Converter::convert(const Source& source, const Destination& destination) const {
    convert(source, destination, {0, 0, source.width, source.height});
}

void NV12Converter::convert(const Source& source, const Destination& destination, Rect rect) const {
    // An odd last column or row is left out rather than read past.
    const std::int32_t width = source.width & ~1, height = source.height & ~1;
    const Rect area = aligned(rect, width, height);
    if (area.width == 0) {
        return;
    }
    auto lumaRow = lumaRowPortable;
    auto chromaRow = chromaRowPortable;
#ifdef DRUVEL_NV12_X86
    if (path_ == Path::avx2) {
        lumaRow = lumaRowAvx2;
        chromaRow = chromaRowAvx2;
    }
#endif
    const auto sourceRow = [&](std::int32_t y) {
        y = std::clamp(y, 0, height - 1);
        return source.pixels + static_cast<std::size_t>(y) * source.stride + 4 * static_cast<std::size_t>(area.x);
    };
    for (std::int32_t y = area.y; y < area.y + area.height; ++y) {
        lumaRow(sourceRow(y), destination.luma + static_cast<std::size_t>(y) * destination.lumaStride + area.x,
                area.width);
    }
    // A chroma row c reads the rows 2c-1 .. 2c+2, so the rows c = y/2 - 1 and (y + height)/2 read the
    // rectangle too.
    const std::int32_t firstChroma = std::max(area.y / 2 - 1, 0);
    const std::int32_t lastChroma = std::min((area.y + area.height) / 2, height / 2 - 1);
    for (std::int32_t c = firstChroma; c <= lastChroma; ++c) {
        const std::uint8_t* const rows[4] = {sourceRow(2 * c - 1), sourceRow(2 * c), sourceRow(2 * c + 1),
                                             sourceRow(2 * c + 2)};
        chromaRow(rows, destination.chroma + static_cast<std::size_t>(c) * destination.chromaStride + area.x,
                  area.width);
    }
}

}  // namespace druvel::media
