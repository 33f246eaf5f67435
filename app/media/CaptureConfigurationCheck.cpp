#include "app/media/CaptureConfigurationCheck.h"

#include "app/media/ScreenCaptureError.h"

#include <cmath>
#include <string>

namespace druvel::media {

void validateCaptureConfiguration(const hostcore::CaptureConfiguration& configuration) {
    const auto size = configuration.outputSize;
    const auto outOfRange = [](std::int32_t side) { return side < 16 || side > 16384; };
    if (outOfRange(size.width) || outOfRange(size.height)) {
        throw ScreenCaptureError::invalidConfiguration("outputSize " + std::to_string(size.width) + "x" +
                                                       std::to_string(size.height));
    }
    if (configuration.maxFrameRate == 0) {
        throw ScreenCaptureError::invalidConfiguration("maxFrameRate 0");
    }
    if (configuration.sourceRect) {
        const auto& r = *configuration.sourceRect;
        // A NaN is not greater than 0. An infinite size or a non-finite origin would reach the
        // float-to-pixel conversion of the grab, so those count as empty too.
        const bool sizeOk = r.size.width > 0 && r.size.height > 0 && std::isfinite(r.size.width) &&
                            std::isfinite(r.size.height);
        const bool originOk = std::isfinite(r.origin.x) && std::isfinite(r.origin.y);
        if (!sizeOk || !originOk) {
            throw ScreenCaptureError::invalidConfiguration("empty sourceRect");
        }
    }
}

} // namespace druvel::media
