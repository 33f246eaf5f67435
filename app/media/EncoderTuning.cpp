#include "app/media/EncoderTuning.h"

namespace druvel::media {

std::string rateControlText(const EncoderTuning::RateControl& rateControl) {
    if (const auto* fast = std::get_if<EncoderTuning::Fast>(&rateControl)) {
        return "fast(expectedFrameRate: " + std::to_string(fast->expectedFrameRate) + ")";
    }
    return "lowLatency";
}

} // namespace druvel::media
