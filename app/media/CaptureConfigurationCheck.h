#pragma once

#include "hostcore/CaptureConfiguration.h"

namespace druvel::media {

// Checks what every capture source needs of a configuration; the first failing test decides:
// output size within 16...16384 on both sides ("outputSize WxH"), a non-zero frame rate
// ("maxFrameRate 0"), and a source rectangle, when given, with a finite origin and a positive
// finite size ("empty sourceRect"). Throws ScreenCaptureError::invalidConfiguration.
void validateCaptureConfiguration(const hostcore::CaptureConfiguration& configuration);

} // namespace druvel::media
