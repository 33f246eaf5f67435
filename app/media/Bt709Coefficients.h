#pragma once

#include <cstdint>

// BT.709 from full-range RGB to video-range Y, U and V (luma 16..235, chroma 16..240), as 15-bit
// fixed-point coefficients of B, G and R: what NV12Converter and NV12Scaler multiply by.
namespace druvel::media::bt709 {

constexpr double kr = 0.2126, kb = 0.0722, kg = 1.0 - kr - kb;
constexpr double lumaScale = 219.0 / 255.0, chromaScale = 224.0 / 255.0;

constexpr std::int16_t fixed15(double v) {
    return static_cast<std::int16_t>(v * 32768.0 + (v >= 0 ? 0.5 : -0.5));
}

constexpr std::int16_t yB = fixed15(lumaScale * kb), yG = fixed15(lumaScale * kg), yR = fixed15(lumaScale * kr);
constexpr std::int16_t uB = fixed15(chromaScale * 0.5), uG = fixed15(-chromaScale * 0.5 * kg / (1 - kb)),
                       uR = fixed15(-chromaScale * 0.5 * kr / (1 - kb));
constexpr std::int16_t vB = fixed15(-chromaScale * 0.5 * kb / (1 - kr)), vG = fixed15(-chromaScale * 0.5 * kg / (1 - kr)),
                       vR = fixed15(chromaScale * 0.5);

}  // namespace druvel::media::bt709
