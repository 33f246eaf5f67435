#include "app/clipboard/ClipboardLazyImageProvider.h"

#include "app/clipboard/BitmapImage.h"

namespace druvel::appclipboard {

std::optional<Bytes> ClipboardLazyImageProvider::provideData(const std::string& type,
                                                             const ConversionBudget& budget) const {
    if (type != PasteboardType::tiff && type != PasteboardType::png) {
        return std::nullopt;
    }
    const auto bitmap = BitmapImage::decode(source, budget);
    if (!bitmap) {
        return std::nullopt;
    }
    return type == PasteboardType::tiff ? bitmap->tiffRepresentation(budget) : bitmap->pngRepresentation(budget);
}

} // namespace druvel::appclipboard
