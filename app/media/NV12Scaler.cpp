#include "app/media/NV12Scaler.h"

#include "app/media/Bt709Coefficients.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define DRUVEL_SCALER_X86 1
#endif

namespace druvel::media {
namespace {

using namespace bt709;

// Source samples carry 6 fractional bits (at most 240 << 6, well inside 16 bits). Luma: one pixel
// times 15-bit coefficients; chroma: the sum of a 2 x 2 block, so two bits more.
constexpr int sampleBits = 6;
constexpr std::int32_t lumaBias = (16 << 15) + (1 << (15 - sampleBits - 1));
constexpr int lumaShift = 15 - sampleBits;
constexpr std::int32_t chromaBias = (128 << 17) + (1 << (17 - sampleBits - 1));
constexpr int chromaShift = 17 - sampleBits;
// Filter weights carry 14 fractional bits: the vertical pass keeps the samples' 6, the horizontal
// one rounds to whole output values.
constexpr int weightBits = 14;
constexpr std::int32_t verticalBias = 1 << (weightBits - 1);
constexpr int outputShift = weightBits + sampleBits;
constexpr std::int32_t outputBias = 1 << (outputShift - 1);

using ScalerLanes = NV12Scaler::Lanes;

inline std::uint8_t clampByte(std::int32_t v) {
    return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

// ---- Source samples ---------------------------------------------------------------------------

void lumaSamplesPortable(const std::uint8_t* src, std::int16_t* dst, std::int32_t count) {
    for (std::int32_t i = 0; i < count; ++i) {
        const std::uint8_t* p = src + 4 * i;
        dst[i] = static_cast<std::int16_t>((yB * p[0] + yG * p[1] + yR * p[2] + lumaBias) >> lumaShift);
    }
}

// U and V of the 2 x 2 blocks of two rows: `count` blocks, pixels 2i and 2i + 1 of each row, except
// that a last block of an odd row (`oddEnd`) takes its last pixel twice.
void chromaSamplesPortable(const std::uint8_t* row0, const std::uint8_t* row1, std::int16_t* u, std::int16_t* v,
                           std::int32_t count, bool oddEnd) {
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t second = oddEnd && i == count - 1 ? 0 : 4;
        const std::uint8_t* a = row0 + 8 * i;
        const std::uint8_t* b = row1 + 8 * i;
        std::int32_t sum[3];
        for (int c = 0; c < 3; ++c) {
            sum[c] = a[c] + a[c + second] + b[c] + b[c + second];
        }
        u[i] = static_cast<std::int16_t>((uB * sum[0] + uG * sum[1] + uR * sum[2] + chromaBias) >> chromaShift);
        v[i] = static_cast<std::int16_t>((vB * sum[0] + vG * sum[1] + vR * sum[2] + chromaBias) >> chromaShift);
    }
}

// ---- Filters ----------------------------------------------------------------------------------

// out[i] = sum of weights[k] * rows[k][i], rounded back to the samples' precision. Plain loops: the
// compiler vectorises them, for AVX2 in the copy below.
__attribute__((always_inline)) inline void verticalBody(const std::int16_t* const* rows, const std::int16_t* weights,
                                                        int count, std::int32_t* sums, std::int16_t* out,
                                                        std::int32_t width) {
    const std::int16_t* first = rows[0];
    const std::int32_t w0 = weights[0];
    for (std::int32_t i = 0; i < width; ++i) {
        sums[i] = verticalBias + w0 * first[i];
    }
    for (int k = 1; k < count; ++k) {
        const std::int16_t* row = rows[k];
        const std::int32_t w = weights[k];
        for (std::int32_t i = 0; i < width; ++i) {
            sums[i] += w * row[i];
        }
    }
    for (std::int32_t i = 0; i < width; ++i) {
        out[i] = static_cast<std::int16_t>(sums[i] >> weightBits);
    }
}

void verticalPortable(const std::int16_t* const* rows, const std::int16_t* weights, int count, std::int32_t* sums,
                      std::int16_t* out, std::int32_t width) {
    verticalBody(rows, weights, count, sums, out, width);
}

// The filtered value of output o of a row of samples whose first is source sample `origin`.
inline std::int32_t filteredPortable(const std::int16_t* row, const NV12Scaler::Axis& axis, std::int32_t o,
                                     std::int32_t origin) {
    const std::int32_t taps = axis.taps;
    const std::int16_t* w = axis.weights.data() + static_cast<std::size_t>(o) * static_cast<std::size_t>(taps);
    const std::int16_t* s = row + (axis.begin[static_cast<std::size_t>(o)] - origin);
    std::int32_t sum = outputBias;
    for (std::int32_t k = 0; k < taps; ++k) {
        sum += w[k] * s[k];
    }
    return sum >> outputShift;
}

// Outputs first … first + count - 1 of a luma row into out[0 …].
void lumaHorizontalPortable(const std::int16_t* row, const NV12Scaler::Axis& axis, const ScalerLanes&, std::int32_t first,
                            std::int32_t origin, std::uint8_t* out, std::int32_t count) {
    for (std::int32_t i = 0; i < count; ++i) {
        out[i] = clampByte(filteredPortable(row, axis, first + i, origin));
    }
}

// Likewise for chroma, from rows of U and of V, into U, V pairs.
void chromaHorizontalPortable(const std::int16_t* u, const std::int16_t* v, const NV12Scaler::Axis& axis, const ScalerLanes&,
                              std::int32_t first, std::int32_t origin, std::uint8_t* out, std::int32_t count) {
    for (std::int32_t i = 0; i < count; ++i) {
        out[2 * i] = clampByte(filteredPortable(u, axis, first + i, origin));
        out[2 * i + 1] = clampByte(filteredPortable(v, axis, first + i, origin));
    }
}

#ifdef DRUVEL_SCALER_X86
__attribute__((target("avx2"))) void lumaSamplesAvx2(const std::uint8_t* src, std::int16_t* dst, std::int32_t count) {
    const __m256i coefficients = _mm256_setr_epi16(yB, yG, yR, 0, yB, yG, yR, 0, yB, yG, yR, 0, yB, yG, yR, 0);
    const __m256i bias = _mm256_set1_epi32(lumaBias);
    const __m256i zero = _mm256_setzero_si256();
    std::int32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        __m256i y[2];
        for (int k = 0; k < 2; ++k) {
            // Lanes hold pixels 0-3 and 4-7; unpacking gives 0, 1 | 4, 5 and 2, 3 | 6, 7.
            const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * (i + 8 * k)));
            const __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi8(p, zero), coefficients);
            const __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi8(p, zero), coefficients);
            y[k] = _mm256_srai_epi32(_mm256_add_epi32(_mm256_hadd_epi32(lo, hi), bias), lumaShift);
        }
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(y[0], y[1]), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), packed);
    }
    lumaSamplesPortable(src + 4 * i, dst + i, count - i);
}

__attribute__((target("avx2"))) void chromaSamplesAvx2(const std::uint8_t* row0, const std::uint8_t* row1,
                                                       std::int16_t* u, std::int16_t* v, std::int32_t count,
                                                       bool oddEnd) {
    const __m256i cu = _mm256_setr_epi16(uB, uG, uR, 0, uB, uG, uR, 0, uB, uG, uR, 0, uB, uG, uR, 0);
    const __m256i cv = _mm256_setr_epi16(vB, vG, vR, 0, vB, vG, vR, 0, vB, vG, vR, 0, vB, vG, vR, 0);
    const __m256i bias = _mm256_set1_epi32(chromaBias);
    const __m256i zero = _mm256_setzero_si256();
    // The odd last block is left to the portable tail.
    const std::int32_t whole = oddEnd ? count - 1 : count;
    std::int32_t i = 0;
    for (; i + 8 <= whole; i += 8) {
        __m256i uv[2];
        for (int k = 0; k < 2; ++k) {
            const std::size_t offset = 8 * static_cast<std::size_t>(i + 4 * k);
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row0 + offset));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row1 + offset));
            const __m256i lo = _mm256_add_epi16(_mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(b, zero));
            const __m256i hi = _mm256_add_epi16(_mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(b, zero));
            // Per pixel U and V, then the column pairs added: U0+U1, V0+V1, U2+U3, V2+V3 | 4..7.
            const __m256i x = _mm256_hadd_epi32(_mm256_madd_epi16(lo, cu), _mm256_madd_epi16(lo, cv));
            const __m256i y = _mm256_hadd_epi32(_mm256_madd_epi16(hi, cu), _mm256_madd_epi16(hi, cv));
            uv[k] = _mm256_srai_epi32(_mm256_add_epi32(_mm256_hadd_epi32(x, y), bias), chromaShift);
        }
        // Blocks 0-3 in the low lane and 4-7 in the high one, then U and V apart: U0-7 | V0-7.
        const __m256i low = _mm256_permute2x128_si256(uv[0], uv[1], 0x20);
        const __m256i high = _mm256_permute2x128_si256(uv[0], uv[1], 0x31);
        const __m256i apart = _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15,  //
                                               0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
        const __m256i planes = _mm256_permute4x64_epi64(
            _mm256_shuffle_epi8(_mm256_packs_epi32(low, high), apart), 0xD8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(u + i), _mm256_castsi256_si128(planes));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(v + i), _mm256_extracti128_si256(planes, 1));
    }
    chromaSamplesPortable(row0 + 8 * i, row1 + 8 * i, u + i, v + i, count - i, oddEnd);
}

// The same sums kept in registers: rows taken two at a time, their samples interleaved and
// weighted with one multiply-add per pair, sixteen outputs a step. Exact integer arithmetic, so
// the bytes are the portable path's.
__attribute__((target("avx2"))) void verticalAvx2(const std::int16_t* const* rows, const std::int16_t* weights,
                                                  int count, std::int32_t* sums, std::int16_t* out,
                                                  std::int32_t width) {
    constexpr int maxPairs = 16;
    const int pairs = (count + 1) / 2;
    if (pairs > maxPairs) {
        verticalBody(rows, weights, count, sums, out, width);
        return;
    }
    __m256i pairWeights[maxPairs];
    for (int p = 0; p < pairs; ++p) {
        const auto first = static_cast<std::uint16_t>(weights[2 * p]);
        const auto second = 2 * p + 1 < count ? static_cast<std::uint16_t>(weights[2 * p + 1]) : std::uint16_t{0};
        pairWeights[p] = _mm256_set1_epi32(static_cast<std::int32_t>(first | (static_cast<std::uint32_t>(second) << 16)));
    }
    const __m256i bias = _mm256_set1_epi32(verticalBias);
    const __m256i zero = _mm256_setzero_si256();
    std::int32_t i = 0;
    for (; i + 16 <= width; i += 16) {
        __m256i low = bias, high = bias;
        for (int p = 0; p < pairs; ++p) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[2 * p] + i));
            const __m256i b = 2 * p + 1 < count ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[2 * p + 1] + i))
                                                : zero;
            // Per lane: samples 0-3 | 8-11 and 4-7 | 12-15 of the two rows side by side.
            low = _mm256_add_epi32(low, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), pairWeights[p]));
            high = _mm256_add_epi32(high, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), pairWeights[p]));
        }
        // Packing per lane puts 0-3, 4-7 | 8-11, 12-15 back in order.
        const __m256i packed = _mm256_packs_epi32(_mm256_srai_epi32(low, weightBits), _mm256_srai_epi32(high, weightBits));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), packed);
    }
    if (i < width) {
        const std::int16_t* tail[2 * maxPairs];
        for (int k = 0; k < count; ++k) {
            tail[k] = rows[k] + i;
        }
        verticalBody(tail, weights, count, sums, out + i, width - i);
    }
}

// Outputs o … o + 7 of a row (o a multiple of four when the lanes are shuffled): each output's
// taps in pairs of 16-bit samples, picked by a byte shuffle from the eight samples at the first tap
// of its group of four, or else gathered, and weighted with one multiply-add per pair.
__attribute__((target("avx2"))) inline __m256i filteredAvx2(const std::int16_t* row, const NV12Scaler::Axis& axis,
                                                            const ScalerLanes& lanes, std::int32_t o,
                                                            std::int32_t origin) {
    const std::int32_t pairCount = axis.taps / 2;
    const auto outputs = axis.begin.size();
    const std::int32_t* begin = axis.begin.data() + o;
    __m256i sum = _mm256_set1_epi32(outputBias);
    if (lanes.shuffled) {
        const auto groups = (outputs + 3) / 4;
        const __m256i samples = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(row + (begin[4] - origin)),
                                                    reinterpret_cast<const __m128i*>(row + (begin[0] - origin)));
        for (std::int32_t p = 0; p < pairCount; ++p) {
            const std::uint8_t* shuffle = lanes.shuffles.data() +
                                          16 * (static_cast<std::size_t>(p) * groups + static_cast<std::size_t>(o / 4));
            const __m256i picked = _mm256_shuffle_epi8(samples, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(shuffle)));
            const __m256i w = _mm256_loadu_si256(
                reinterpret_cast<const __m256i*>(lanes.pairs.data() + static_cast<std::size_t>(p) * outputs + static_cast<std::size_t>(o)));
            sum = _mm256_add_epi32(sum, _mm256_madd_epi16(picked, w));
        }
    } else {
        const __m256i at = _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(begin)),
                                            _mm256_set1_epi32(origin));
        for (std::int32_t p = 0; p < pairCount; ++p) {
            const __m256i picked = _mm256_i32gather_epi32(reinterpret_cast<const int*>(row),
                                                          _mm256_add_epi32(at, _mm256_set1_epi32(2 * p)), 2);
            const __m256i w = _mm256_loadu_si256(
                reinterpret_cast<const __m256i*>(lanes.pairs.data() + static_cast<std::size_t>(p) * outputs + static_cast<std::size_t>(o)));
            sum = _mm256_add_epi32(sum, _mm256_madd_epi16(picked, w));
        }
    }
    return _mm256_srai_epi32(sum, outputShift);
}

// The outputs before the first multiple of four (the shuffles go by groups of four).
inline std::int32_t headOf(std::int32_t first, std::int32_t count) { return std::min(count, (4 - first % 4) % 4); }

__attribute__((target("avx2"))) void lumaHorizontalAvx2(const std::int16_t* row, const NV12Scaler::Axis& axis,
                                                        const ScalerLanes& lanes, std::int32_t first, std::int32_t origin,
                                                        std::uint8_t* out, std::int32_t count) {
    std::int32_t i = headOf(first, count);
    lumaHorizontalPortable(row, axis, lanes, first, origin, out, i);
    for (; i + 8 <= count; i += 8) {
        const __m256i values = filteredAvx2(row, axis, lanes, first + i, origin);
        const __m256i words = _mm256_packs_epi32(values, values);  // 0-3 0-3 | 4-7 4-7
        const __m256i bytes = _mm256_packus_epi16(words, words);   // 0-3 ... | 4-7 ...
        const auto low = static_cast<std::uint32_t>(_mm256_extract_epi32(bytes, 0));
        const auto high = static_cast<std::uint32_t>(_mm256_extract_epi32(bytes, 4));
        __builtin_memcpy(out + i, &low, 4);
        __builtin_memcpy(out + i + 4, &high, 4);
    }
    lumaHorizontalPortable(row, axis, lanes, first + i, origin, out + i, count - i);
}

__attribute__((target("avx2"))) void chromaHorizontalAvx2(const std::int16_t* u, const std::int16_t* v,
                                                          const NV12Scaler::Axis& axis, const ScalerLanes& lanes,
                                                          std::int32_t first, std::int32_t origin, std::uint8_t* out,
                                                          std::int32_t count) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i top = _mm256_set1_epi32(255);
    std::int32_t i = headOf(first, count);
    chromaHorizontalPortable(u, v, axis, lanes, first, origin, out, i);
    for (; i + 8 <= count; i += 8) {
                const __m256i uValues = _mm256_min_epi32(_mm256_max_epi32(filteredAvx2(u, axis, lanes, first + i, origin), zero), top);
        const __m256i vValues = _mm256_min_epi32(_mm256_max_epi32(filteredAvx2(v, axis, lanes, first + i, origin), zero), top);
        // U in the low byte, V in the next: eight 16-bit U, V pairs once packed.
        const __m256i pairs = _mm256_or_si256(uValues, _mm256_slli_epi32(vValues, 8));
        const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(pairs, pairs), 0xD8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm256_castsi256_si128(words));
    }
    chromaHorizontalPortable(u, v, axis, lanes, first + i, origin, out + 2 * i, count - i);
}
#endif

bool hasAvx2() {
#ifdef DRUVEL_SCALER_X86
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

// Rows of samples made on demand and kept while later outputs still read them: row s lives in slot
// s mod slots, and the rows an output reads are fewer than the slots and consecutive.
class RowCache {
public:
    RowCache(std::size_t slots, std::size_t length) : rows_(slots, std::vector<std::int16_t>(length)), tags_(slots, -1) {}

    template <typename Make>
    const std::int16_t* row(std::int32_t index, Make&& make) {
        const std::size_t slot = static_cast<std::size_t>(index) % rows_.size();
        if (tags_[slot] != index) {
            make(index, rows_[slot].data());
            tags_[slot] = index;
        }
        return rows_[slot].data();
    }

private:
    std::vector<std::vector<std::int16_t>> rows_;
    std::vector<std::int32_t> tags_;
};

}  // namespace

NV12Scaler::Axis NV12Scaler::makeAxis(std::int32_t sourceSize, std::int32_t outputSize) {
    Axis axis;
    axis.sourceSize = sourceSize;
    const auto n = static_cast<std::size_t>(outputSize);
    const double factor = double(sourceSize) / double(outputSize);
    const double radius = std::max(1.0, factor);
    // Weights by absolute source index, first.
    std::vector<std::vector<std::pair<std::int32_t, double>>> all(n);
    axis.begin.resize(n);
    axis.end.resize(n);
    for (std::size_t o = 0; o < n; ++o) {
        const double centre = (double(o) + 0.5) * factor - 0.5;
        const auto low = static_cast<std::int32_t>(std::floor(centre - radius)) + 1;
        const auto high = static_cast<std::int32_t>(std::ceil(centre + radius)) - 1;
        auto& weights = all[o];
        for (std::int32_t s = low; s <= high; ++s) {
            const double w = 1.0 - std::abs(double(s) - centre) / radius;
            if (w <= 0) {
                continue;
            }
            const std::int32_t at = std::clamp(s, 0, sourceSize - 1);  // the edge sample repeated
            if (!weights.empty() && weights.back().first == at) {
                weights.back().second += w;
            } else {
                weights.emplace_back(at, w);
            }
        }
        axis.begin[o] = weights.front().first;
        axis.end[o] = weights.back().first + 1;
    }
    // Both bounds never go back, so a changed range maps to one range of outputs.
    for (std::size_t o = n - 1; o-- > 0;) {
        axis.begin[o] = std::min(axis.begin[o], axis.begin[o + 1]);
    }
    for (std::size_t o = 1; o < n; ++o) {
        axis.end[o] = std::max(axis.end[o], axis.end[o - 1]);
    }
    std::int32_t taps = 2;
    for (std::size_t o = 0; o < n; ++o) {
        taps = std::max(taps, axis.end[o] - axis.begin[o]);
    }
    axis.taps = (taps + 1) & ~1;
    axis.weights.assign(n * static_cast<std::size_t>(axis.taps), 0);
    for (std::size_t o = 0; o < n; ++o) {
        double total = 0;
        for (const auto& [s, w] : all[o]) {
            total += w;
        }
        std::int16_t* out = axis.weights.data() + o * static_cast<std::size_t>(axis.taps);
        std::int32_t sum = 0, largest = 0;
        for (const auto& [s, w] : all[o]) {
            const std::int32_t k = s - axis.begin[o];
            out[k] = static_cast<std::int16_t>(std::lround(w / total * (1 << weightBits)));
            sum += out[k];
            largest = out[k] > out[largest] ? k : largest;
        }
        out[largest] = static_cast<std::int16_t>(out[largest] + (1 << weightBits) - sum);
    }
    return axis;
}

NV12Scaler::NV12Scaler(std::int32_t sourceWidth, std::int32_t sourceHeight, std::int32_t outputWidth,
                       std::int32_t outputHeight, Path path)
    : sourceWidth_(sourceWidth), sourceHeight_(sourceHeight), outputWidth_(outputWidth), outputHeight_(outputHeight),
      path_(path) {
    const auto valid = [](std::int32_t size) { return size >= 2 && size <= 16384; };
    if (!valid(sourceWidth) || !valid(sourceHeight) || !valid(outputWidth) || !valid(outputHeight) ||
        outputWidth % 2 != 0 || outputHeight % 2 != 0) {
        throw std::invalid_argument("NV12Scaler: unsupported size");
    }
    if (path_ == Path::automatic || path_ == Path::avx2) {
        path_ = hasAvx2() ? Path::avx2 : Path::portable;
    }
    lumaX_ = makeAxis(sourceWidth, outputWidth);
    lumaY_ = makeAxis(sourceHeight, outputHeight);
    chromaX_ = makeAxis((sourceWidth + 1) / 2, outputWidth / 2);
    chromaY_ = makeAxis((sourceHeight + 1) / 2, outputHeight / 2);
    lumaLanes_ = makeLanes(lumaX_);
    chromaLanes_ = makeLanes(chromaX_);
}

NV12Scaler::Lanes NV12Scaler::makeLanes(const Axis& axis) {
    Lanes lanes;
    const std::size_t outputs = axis.begin.size(), pairs = static_cast<std::size_t>(axis.taps / 2);
    const std::size_t groups = (outputs + 3) / 4;
    lanes.pairs.resize(pairs * outputs);
    lanes.shuffles.resize(pairs * groups * 16);
    lanes.shuffled = true;
    for (std::size_t o = 0; o < outputs; ++o) {
        const std::size_t group = o / 4, first = group * 4;
        const std::int32_t spread = axis.begin[o] - axis.begin[first];
        if (spread + axis.taps > 8) {
            lanes.shuffled = false;
        }
        for (std::size_t p = 0; p < pairs; ++p) {
            const std::int16_t* w = axis.weights.data() + o * static_cast<std::size_t>(axis.taps) + 2 * p;
            lanes.pairs[p * outputs + o] =
                static_cast<std::int32_t>(static_cast<std::uint16_t>(w[0]) | (static_cast<std::uint32_t>(w[1]) << 16));
            // The bytes of samples spread + 2p and spread + 2p + 1 of the group's eight.
            const auto at = static_cast<std::uint8_t>(std::min<std::int32_t>(2 * (spread + 2 * static_cast<std::int32_t>(p)), 12));
            std::uint8_t* shuffle = lanes.shuffles.data() + 16 * (p * groups + group) + 4 * (o - first);
            for (std::uint8_t b = 0; b < 4; ++b) {
                shuffle[b] = static_cast<std::uint8_t>(at + b);
            }
        }
    }
    return lanes;
}

std::pair<std::int32_t, std::int32_t> NV12Scaler::reached(const Axis& axis, std::int32_t from, std::int32_t to) {
    const auto first = std::partition_point(axis.end.begin(), axis.end.end(), [&](std::int32_t e) { return e <= from; });
    const auto last = std::partition_point(axis.begin.begin(), axis.begin.end(), [&](std::int32_t b) { return b < to; });
    return {static_cast<std::int32_t>(first - axis.end.begin()), static_cast<std::int32_t>(last - axis.begin.begin())};
}

NV12Scaler::Rect NV12Scaler::reach(Rect changed) const {
    const std::int32_t x0 = std::max(changed.x, 0), y0 = std::max(changed.y, 0);
    const std::int32_t x1 = std::min(changed.x + changed.width, sourceWidth_);
    const std::int32_t y1 = std::min(changed.y + changed.height, sourceHeight_);
    if (changed.width <= 0 || changed.height <= 0 || x1 <= x0 || y1 <= y0) {
        return {};
    }
    // Luma outputs, and the luma pixels of the chroma outputs (two a side), reached on one axis.
    const auto span = [](const Axis& luma, const Axis& chroma, std::int32_t from, std::int32_t to) {
        const auto [l0, l1] = reached(luma, from, to);
        const auto [c0, c1] = reached(chroma, from / 2, (to + 1) / 2);
        return std::pair{std::min(l0, 2 * c0) & ~1, (std::max(l1, 2 * c1) + 1) & ~1};
    };
    const auto [ox0, ox1] = span(lumaX_, chromaX_, x0, x1);
    const auto [oy0, oy1] = span(lumaY_, chromaY_, y0, y1);
    return NV12Converter::aligned({ox0, oy0, ox1 - ox0, oy1 - oy0}, outputWidth_, outputHeight_);
}

NV12Scaler::Rect NV12Scaler::footprint(Rect out) const {
    const Rect r = NV12Converter::aligned(out, outputWidth_, outputHeight_);
    if (r.width == 0) {
        return {};
    }
    const auto span = [](const Axis& luma, const Axis& chroma, std::int32_t from, std::int32_t to,
                         std::int32_t size) {
        const auto c0 = static_cast<std::size_t>(from / 2), c1 = static_cast<std::size_t>(to / 2 - 1);
        const std::int32_t first = std::min(luma.begin[static_cast<std::size_t>(from)], 2 * chroma.begin[c0]);
        const std::int32_t last = std::max(luma.end[static_cast<std::size_t>(to - 1)], std::min(2 * chroma.end[c1], size));
        return std::pair{first, last};
    };
    const auto [x0, x1] = span(lumaX_, chromaX_, r.x, r.x + r.width, sourceWidth_);
    const auto [y0, y1] = span(lumaY_, chromaY_, r.y, r.y + r.height, sourceHeight_);
    return {x0, y0, x1 - x0, y1 - y0};
}

void NV12Scaler::convert(const Source& source, const Destination& destination, Rect out) const {
    const Rect r = NV12Converter::aligned(out, outputWidth_, outputHeight_);
    if (r.width == 0) {
        return;
    }
    auto lumaSamples = lumaSamplesPortable;
    auto chromaSamples = chromaSamplesPortable;
    auto vertical = verticalPortable;
    auto lumaHorizontal = lumaHorizontalPortable;
    auto chromaHorizontal = chromaHorizontalPortable;
#ifdef DRUVEL_SCALER_X86
    if (path_ == Path::avx2) {
        lumaSamples = lumaSamplesAvx2;
        chromaSamples = chromaSamplesAvx2;
        vertical = verticalAvx2;
        lumaHorizontal = lumaHorizontalAvx2;
        chromaHorizontal = chromaHorizontalAvx2;
    }
#endif
    const auto pixel = [&](std::int32_t x, std::int32_t y) {
        return source.pixels + static_cast<std::size_t>(y - source.area.y) * source.stride +
               4 * static_cast<std::size_t>(x - source.area.x);
    };
    const auto collect = [](const Axis& axis, std::size_t o, auto&& row, const std::int16_t** rows,
                            std::int16_t* weights) {
        const std::int16_t* w = axis.weights.data() + o * static_cast<std::size_t>(axis.taps);
        int count = 0;
        for (std::int32_t k = 0; k < axis.taps; ++k) {
            if (w[k] != 0) {
                rows[count] = row(axis.begin[o] + k);
                weights[count++] = w[k];
            }
        }
        return count;
    };
    std::vector<const std::int16_t*> rows(static_cast<std::size_t>(std::max(lumaY_.taps, chromaY_.taps)));
    std::vector<std::int16_t> weights(rows.size());

    // Luma: source columns [sx0, sx1) turned into samples, filtered down the rows, then across.
    const std::int32_t sx0 = lumaX_.begin[static_cast<std::size_t>(r.x)];
    const std::int32_t sx1 = lumaX_.end[static_cast<std::size_t>(r.x + r.width - 1)];
    const auto lumaWidth = static_cast<std::size_t>(sx1 - sx0);
    // Padding: the last outputs' zero-weight taps, and the vector path's eight samples from a
    // group's first tap, read past the end.
    const std::size_t lumaLength = lumaWidth + static_cast<std::size_t>(lumaX_.taps) + 16;
    RowCache lumaCache(static_cast<std::size_t>(lumaY_.taps), lumaLength);
    const auto makeLuma = [&](std::int32_t y, std::int16_t* row) {
        lumaSamples(pixel(sx0, y), row, static_cast<std::int32_t>(lumaWidth));
    };
    // Chroma: the 2 x 2 blocks [cx0, cx1) of the source, a row of U then a row of V in one.
    const std::int32_t ox = r.x / 2, ow = r.width / 2;
    const std::int32_t cx0 = chromaX_.begin[static_cast<std::size_t>(ox)];
    const std::int32_t cx1 = chromaX_.end[static_cast<std::size_t>(ox + ow - 1)];
    const auto blocks = static_cast<std::size_t>(cx1 - cx0);
    const bool oddEnd = sourceWidth_ % 2 != 0 && cx1 == chromaX_.sourceSize;
    const std::size_t chromaLength = blocks + static_cast<std::size_t>(chromaX_.taps) + 16;
    RowCache chromaCache(static_cast<std::size_t>(chromaY_.taps), 2 * chromaLength);
    const auto makeChroma = [&](std::int32_t cy, std::int16_t* row) {
        const std::int32_t y = 2 * cy;
        chromaSamples(pixel(2 * cx0, y), pixel(2 * cx0, std::min(y + 1, sourceHeight_ - 1)), row, row + chromaLength,
                      static_cast<std::int32_t>(blocks), oddEnd);
    };
    std::vector<std::int32_t> sums(std::max(lumaLength, 2 * chromaLength));
    std::vector<std::int16_t> filtered(std::max(lumaLength, 2 * chromaLength));

    // Two luma rows, then the chroma row between them: the source rows chroma reads were just
    // read for luma.
    for (std::int32_t cy = r.y / 2; cy < (r.y + r.height) / 2; ++cy) {
        for (std::int32_t oy = 2 * cy; oy < 2 * cy + 2; ++oy) {
            const int count = collect(lumaY_, static_cast<std::size_t>(oy),
                                      [&](std::int32_t y) { return lumaCache.row(y, makeLuma); }, rows.data(),
                                      weights.data());
            vertical(rows.data(), weights.data(), count, sums.data(), filtered.data(),
                     static_cast<std::int32_t>(lumaWidth));
            lumaHorizontal(filtered.data(), lumaX_, lumaLanes_, r.x, sx0,
                           destination.luma + static_cast<std::size_t>(oy) * destination.lumaStride +
                               static_cast<std::size_t>(r.x),
                           r.width);
        }
        const int count = collect(chromaY_, static_cast<std::size_t>(cy),
                                  [&](std::int32_t c) { return chromaCache.row(c, makeChroma); }, rows.data(),
                                  weights.data());
        vertical(rows.data(), weights.data(), count, sums.data(), filtered.data(),
                 static_cast<std::int32_t>(2 * chromaLength));
        chromaHorizontal(filtered.data(), filtered.data() + chromaLength, chromaX_, chromaLanes_, ox, cx0,
                         destination.chroma + static_cast<std::size_t>(cy) * destination.chromaStride +
                             2 * static_cast<std::size_t>(ox),
                         ow);
    }
}

}  // namespace druvel::media
