#include "clipboard/ClipboardSyncConfiguration.h"

#include "clipboard/ClipboardContentTypeProperties.h"

namespace druvel::clipboard {

std::int64_t ClipboardSyncConfiguration::maxBytes(protocol::ClipboardContentType type) const {
    return isImage(type) ? maxImageBytes : maxTextBytes;
}

} // namespace druvel::clipboard
