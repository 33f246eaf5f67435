#include "hostcore/CaptureConfigurationCheck.h"

#include "hostcore/ScreenCaptureError.h"

#include <cmath>
#include <string>

namespace druvel::hostcore {

void validateCaptureConfiguration(const CaptureConfiguration& configuration) {
    const auto& size = configuration.outputSize;
    if (size.width < 16 || size.width > 16384 || size.height < 16 || size.height > 16384) {
        throw ScreenCaptureError::invalidConfiguration("outputSize " + std::to_string(size.width) + "x" +
                                                       std::to_string(size.height));
    }
    if (configuration.maxFrameRate == 0) {
        throw ScreenCaptureError::invalidConfiguration("maxFrameRate 0");
    }
    if (const auto& rect = configuration.sourceRect) {
        if (!(rect->size.width > 0) || !(rect->size.height > 0)) {
            throw ScreenCaptureError::invalidConfiguration("empty sourceRect");
        }
        if (!std::isfinite(rect->origin.x) || !std::isfinite(rect->origin.y) || !std::isfinite(rect->size.width) ||
            !std::isfinite(rect->size.height)) {
            throw ScreenCaptureError::invalidConfiguration("non-finite sourceRect");
        }
    }
}

} // namespace druvel::hostcore
