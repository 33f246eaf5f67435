#include "app/clipboard/ClipboardSystemPasteboard.h"

#include "app/clipboard/BitmapImage.h"
#include "platform/Utf8.h"

#include <algorithm>

namespace druvel::appclipboard {

using clipboard::ClipboardContent;
using clipboard::ClipboardReadResult;
using protocol::ClipboardContentType;

const std::set<std::string>& concealedPasteboardTypes() {
    static const std::set<std::string> types = {
        "org.nspasteboard.ConcealedType",
        "org.nspasteboard.TransientType",
        "com.agilebits.onepassword",
        "de.petermaurer.TransientPasteboardType",
        "com.typeit4me.clipping",
        "Pasteboard generator type",
        "net.antelle.keeweb",
        "x-kde-passwordManagerHint",
    };
    return types;
}

std::optional<Bytes> convertTIFFToPNG(ByteView tiff) {
    if (tiff.size() > maxConvertedTIFFBytes) {
        return Bytes(tiff.begin(), tiff.end());
    }
    // One budget for decoding and encoding together.
    const ConversionBudget budget;
    const auto bitmap = BitmapImage::decode(tiff, budget);
    if (!bitmap) {
        return std::nullopt;
    }
    return bitmap->pngRepresentation(budget);
}

ClipboardSystemPasteboard::ClipboardSystemPasteboard(std::shared_ptr<PasteboardApi> pasteboard)
    : pasteboard_(std::move(pasteboard)) {}

std::int64_t ClipboardSystemPasteboard::changeCount() { return pasteboard_->changeCount(); }

ClipboardReadResult ClipboardSystemPasteboard::read() {
    const auto types = pasteboard_->types();
    if (!types || types->empty()) {
        return ClipboardReadResult::empty();
    }
    const auto& concealed = concealedPasteboardTypes();
    if (std::any_of(types->begin(), types->end(), [&](const std::string& t) { return concealed.contains(t); })) {
        return ClipboardReadResult::concealed();
    }
    const auto listed = [&](const char* type) { return std::find(types->begin(), types->end(), type) != types->end(); };

    ClipboardContent content;
    if (listed(PasteboardType::string)) {
        if (auto text = pasteboard_->stringForType(PasteboardType::string)) {
            content.setRepresentation(ClipboardContentType::plainText, Bytes(text->begin(), text->end()));
        }
    }
    if (listed(PasteboardType::rtf)) {
        content.setRepresentation(ClipboardContentType::rtf, pasteboard_->dataForType(PasteboardType::rtf));
    }
    if (listed(PasteboardType::html)) {
        content.setRepresentation(ClipboardContentType::html, pasteboard_->dataForType(PasteboardType::html));
    }
    if (!listed(PasteboardType::fileURL)) {
        std::optional<Bytes> png;
        if (listed(PasteboardType::png)) {
            png = pasteboard_->dataForType(PasteboardType::png);
        }
        if (!png && listed(PasteboardType::tiff)) {
            if (const auto tiff = pasteboard_->dataForType(PasteboardType::tiff)) {
                png = convertTIFFToPNG(*tiff);
            }
        }
        content.setRepresentation(ClipboardContentType::png, std::move(png));
    }
    if (content.isEmpty()) {
        return ClipboardReadResult::empty();
    }
    return ClipboardReadResult::content(std::move(content));
}

std::optional<std::int64_t> ClipboardSystemPasteboard::write(const ClipboardContent& content) {
    PasteboardItem item;
    std::optional<Bytes> imageSource;
    bool hasPNG = false;
    for (const auto& [type, bytes] : content.representations) {
        switch (type) {
        case ClipboardContentType::plainText:
            item.setString(PasteboardType::string, platform::decodeUtf8Replacing(bytes));
            break;
        case ClipboardContentType::rtf:
            item.setData(PasteboardType::rtf, bytes);
            break;
        case ClipboardContentType::html:
            item.setData(PasteboardType::html, bytes);
            break;
        case ClipboardContentType::png:
            item.setData(PasteboardType::png, bytes);
            imageSource = bytes;
            hasPNG = true;
            break;
        case ClipboardContentType::jpeg:
            item.setData(PasteboardType::jpeg, bytes);
            if (!imageSource) {
                imageSource = bytes;
            }
            break;
        }
    }

    lazyImageProvider_.reset();
    if (imageSource) {
        auto provider = std::make_shared<ClipboardLazyImageProvider>(std::move(*imageSource));
        std::vector<std::string> provided{PasteboardType::tiff};
        if (!hasPNG) {
            provided.emplace_back(PasteboardType::png);
        }
        if (item.setDataProvider(provider, std::move(provided))) {
            lazyImageProvider_ = std::move(provider);
        }
    }

    pasteboard_->clearContents();
    if (!pasteboard_->writeItem(std::move(item))) {
        return std::nullopt;
    }
    return pasteboard_->changeCount();
}

} // namespace druvel::appclipboard
