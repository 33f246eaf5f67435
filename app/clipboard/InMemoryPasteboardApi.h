#pragma once

// The in-memory twin of the system pasteboard: one item at a time, a change count that grows with
// every change, lazily provided data made (once) when first asked for. Other applications are
// played by placeContents. Thread-safe.

#include "app/clipboard/PasteboardApi.h"

#include <map>
#include <mutex>

namespace druvel::appclipboard {

class InMemoryPasteboardApi final : public PasteboardApi {
public:
    // Another application replaces the contents with these types and data, in this order.
    void placeContents(std::vector<std::pair<std::string, Bytes>> entries);
    // Another application offers a type but fails to deliver its data.
    void placeUnreadableType(const std::string& type);
    // Whether writeItem refuses.
    void setRefusesWrites(bool refuses);

    // The types whose data was asked for (as data or string), in order, since the last placeContents.
    std::vector<std::string> reads() const;
    // How often a provided type's data was made.
    int providerCalls() const;

    std::int64_t changeCount() override;
    std::optional<std::vector<std::string>> types() override;
    std::optional<Bytes> dataForType(const std::string& type) override;
    std::optional<std::string> stringForType(const std::string& type) override;
    std::int64_t clearContents() override;
    bool writeItem(PasteboardItem item) override;

private:
    std::optional<Bytes> dataLocked(const std::string& type);

    mutable std::mutex mutex_;
    std::int64_t changeCount_ = 0;
    std::vector<std::string> types_;
    std::map<std::string, std::optional<Bytes>> data_;
    std::shared_ptr<const PasteboardItemDataProvider> provider_;
    std::vector<std::string> reads_;
    int providerCalls_ = 0;
    bool refusesWrites_ = false;
};

} // namespace druvel::appclipboard
