#include "app/clipboard/ClipboardLazyImageProvider.h"

#include "app/clipboard/BitmapImage.h"

namespace druvel::appclipboard {

std::optional<Bytes> ClipboardLazyImageProvider::provideData(const std::string& type) const {
    if (type != PasteboardType::tiff && type != PasteboardType::png) {
        return std::nullopt;
    }
    const auto bitmap = BitmapImage::decode(source);
    if (!bitmap) {
        return std::nullopt;
    }
    return type == PasteboardType::tiff ? bitmap->tiffRepresentation() : bitmap->pngRepresentation();
}

} // namespace druvel::appclipboard
