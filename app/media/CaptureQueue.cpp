#include "app/media/CaptureQueue.h"

#include "platform/AsioSerialQueue.h"

namespace druvel::media {

std::shared_ptr<platform::SerialQueue> makeCaptureQueue(protocol::StreamLayer layer) {
    return std::make_shared<platform::AsioSerialQueue>(layer == protocol::StreamLayer::base ? "capture.base"
                                                                                             : "capture.detail");
}

} // namespace druvel::media
