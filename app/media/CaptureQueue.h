#pragma once

#include "platform/SerialQueue.h"
#include "protocol/StreamLayer.h"

#include <memory>

namespace druvel::media {

// The serial queue on which a layer's capture source delivers frames: "capture.base" or
// "capture.detail".
std::shared_ptr<platform::SerialQueue> makeCaptureQueue(protocol::StreamLayer layer);

} // namespace druvel::media
