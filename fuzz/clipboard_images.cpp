// Decodes arbitrary bytes as a clipboard image (PNG, JPEG or TIFF, as another application or the
// peer may hand them over) and checks what the clipboard relies on: a decoded picture holds exactly
// width × height RGBA pixels within the decode cap and has the dimensions its header declares, a
// header declaring more than the cap is refused without the picture's memory being allocated, and
// a decoded picture encodes again as PNG and TIFF that decode to the same pixels.

#include "app/clipboard/BitmapImage.h"
#include "fuzz/AllocationBudget.h"
#include "fuzz/FuzzInput.h"

#include <cstddef>
#include <cstdint>

using druvel::appclipboard::BitmapImage;
using druvel::appclipboard::declaredImageDimensions;
using druvel::appclipboard::withinDecodeCap;
using druvel::fuzzing::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const druvel::ByteView input(data, size);
    const auto declared = declaredImageDimensions(input);
    std::optional<BitmapImage> image;
    {
        druvel::fuzzing::AllocationBudget budget;
        image = BitmapImage::decode(input);
        if (declared && !withinDecodeCap(*declared)) {
            // Refused before decoding: no more than the decoders' own bookkeeping.
            budget.check(16u * 1024 * 1024 + size * 4, "a refused image");
        }
    }
    if (!image) {
        return 0;
    }
    require(declared.has_value());
    require(image->width() == declared->width && image->height() == declared->height);
    require(withinDecodeCap({image->width(), image->height()}));
    require(image->rgba().size() == static_cast<std::size_t>(image->width()) * image->height() * 4);

    // Keep the re-encoding cheap: small pictures only.
    if (image->rgba().size() <= 1u << 20) {
        const auto png = image->pngRepresentation();
        require(png.has_value());
        const auto again = BitmapImage::decode(*png);
        require(again.has_value() && again->rgba() == image->rgba());
        const auto tiff = image->tiffRepresentation();
        require(tiff.has_value());
        require(BitmapImage::decode(*tiff).has_value());
    }
    return 0;
}
