#include "app/clipboard/ClipboardSystemPasteboard.h"
#include "app/clipboard/X11SelectionPasteboardApi.h"
#include "app/input/XcbConnection.h"

#include <mutex>

namespace druvel::appclipboard {

namespace {

// The pasteboard when no display can be reached: nothing on it, and writes refused.
class UnreachablePasteboardApi final : public PasteboardApi {
public:
    std::int64_t changeCount() override { return 0; }
    std::optional<std::vector<std::string>> types() override { return std::nullopt; }
    std::optional<Bytes> dataForType(const std::string&) override { return std::nullopt; }
    std::optional<std::string> stringForType(const std::string&) override { return std::nullopt; }
    std::int64_t clearContents() override { return 0; }
    bool writeItem(PasteboardItem) override { return false; }
};

// One selection backing per process while anybody uses it: two owners of the one selection in
// the same process would take it from each other.
std::shared_ptr<PasteboardApi> sharedSelection() {
    static std::mutex mutex;
    static std::weak_ptr<PasteboardApi> current;
    std::lock_guard lock(mutex);
    if (auto existing = current.lock()) {
        return existing;
    }
    std::shared_ptr<PasteboardApi> made;
    try {
        made = std::make_shared<X11SelectionPasteboardApi>("");
    } catch (const input::X11Error&) {
        made = std::make_shared<UnreachablePasteboardApi>();
    }
    current = made;
    return made;
}

} // namespace

std::shared_ptr<clipboard::ClipboardPasteboard> makeGeneralPasteboard() {
    return std::make_shared<ClipboardSystemPasteboard>(sharedSelection());
}

} // namespace druvel::appclipboard
