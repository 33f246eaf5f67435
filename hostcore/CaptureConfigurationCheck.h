#pragma once

#include "hostcore/CaptureConfiguration.h"

namespace druvel::hostcore {

// The check every capture source runs first in start and update; the first failing rule decides
// and throws ScreenCaptureError::invalidConfiguration:
//   output sides outside 16 ... 16384      "outputSize <w>x<h>"
//   maxFrameRate 0                         "maxFrameRate 0"
//   a source rectangle not wider or taller than 0 (NaN included)   "empty sourceRect"
//   a source rectangle with an infinite or NaN origin or size      "non-finite sourceRect"
// The last rule keeps a rectangle that no pixel arithmetic can use away from the grabbers.
void validateCaptureConfiguration(const CaptureConfiguration& configuration);

} // namespace druvel::hostcore
