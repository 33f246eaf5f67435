#pragma once

#include "app/clipboard/PasteboardApi.h"
#include "platform/Bytes.h"

#include <optional>
#include <string>

namespace druvel::appclipboard {

// Makes the image formats other applications ask for out of the PNG or JPEG received, only when
// one is asked for: TIFF for "public.tiff", PNG for "public.png". Holds only its immutable source,
// so the backing may call it from any thread.
class ClipboardLazyImageProvider final : public PasteboardItemDataProvider {
public:
    explicit ClipboardLazyImageProvider(Bytes source) : source(std::move(source)) {}
    ClipboardLazyImageProvider() = delete;

    // Decodes the source (refused above the decode cap) and encodes it as the asked type, within
    // the budget; none for any other type, when the source cannot be decoded or the budget runs out.
    std::optional<Bytes> provideData(const std::string& type, const ConversionBudget& budget) const override;

    const Bytes source;
};

} // namespace druvel::appclipboard
