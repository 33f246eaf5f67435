#pragma once

// The local pasteboard of the clipboard sync: decides which pasteboard types are read and written,
// leaves alone content that password managers mark as concealed or transient, turns TIFF images
// into PNG, and offers received images in the other formats applications expect through a lazy
// provider. The rules work over PasteboardApi; the host's pasteboard is the X11 CLIPBOARD
// selection (makeGeneralPasteboard).
//
// Reading: no types -> empty. Any concealment marker among the types -> concealed, before anything
// is read. Then the string, RTF and HTML types, each when listed and readable. Images: none when
// file references are listed (files were copied); else PNG when readable; else TIFF converted to
// PNG (TIFF over 64 MiB is passed on unchanged, so the sync reports it too large without decoding
// it). JPEG is never read: it travels only from the peer to this host.
//
// Writing: one item holding every representation in canonical order (text with ill-formed UTF-8
// replaced by U+FFFD); the received image feeds a lazy provider of TIFF (and of PNG when the
// content holds only a JPEG). Then the pasteboard is cleared and the item written; the result is
// the change count right after, or none when the pasteboard refused.

#include "app/clipboard/ClipboardLazyImageProvider.h"
#include "app/clipboard/PasteboardApi.h"
#include "clipboard/ClipboardPasteboard.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace druvel::appclipboard {

// TIFF larger than this is not decoded for conversion: 64 MiB.
inline constexpr std::size_t maxConvertedTIFFBytes = 67'108'864;

// The marker types that password managers and clipboard tools put beside content that must not be
// recorded or shared, plus the Linux desktop's password-manager hint.
const std::set<std::string>& concealedPasteboardTypes();

class ClipboardSystemPasteboard final : public clipboard::ClipboardPasteboard {
public:
    explicit ClipboardSystemPasteboard(std::shared_ptr<PasteboardApi> pasteboard);

    std::int64_t changeCount() override;
    clipboard::ClipboardReadResult read() override;
    std::optional<std::int64_t> write(const clipboard::ClipboardContent& content) override;

    // The provider attached to the last item written, kept while the pasteboard may ask it for data.
    const std::shared_ptr<ClipboardLazyImageProvider>& lazyImageProvider() const { return lazyImageProvider_; }

private:
    std::shared_ptr<PasteboardApi> pasteboard_;
    std::shared_ptr<ClipboardLazyImageProvider> lazyImageProvider_;
};

// TIFF to PNG for reading: over maxConvertedTIFFBytes the bytes come back unchanged; otherwise the
// decoded picture as PNG, or none when it cannot be decoded (or declares more than the decode cap,
// or takes longer than conversionTimeLimit).
std::optional<Bytes> convertTIFFToPNG(ByteView tiff);

// The adapter over the system's CLIPBOARD selection on $DISPLAY; every call makes a new adapter
// over the one selection backing of the process. Without a reachable display the pasteboard reads
// as empty and refuses writes.
std::shared_ptr<clipboard::ClipboardPasteboard> makeGeneralPasteboard();

} // namespace druvel::appclipboard
