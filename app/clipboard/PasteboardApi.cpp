#include "app/clipboard/PasteboardApi.h"

#include <algorithm>

namespace druvel::appclipboard {

bool PasteboardItem::hasType(const std::string& type) const {
    const bool inData =
        std::any_of(data_.begin(), data_.end(), [&](const auto& entry) { return entry.first == type; });
    return inData || std::find(providedTypes_.begin(), providedTypes_.end(), type) != providedTypes_.end();
}

bool PasteboardItem::setData(const std::string& type, Bytes data) {
    if (hasType(type)) {
        return false;
    }
    data_.emplace_back(type, std::move(data));
    return true;
}

bool PasteboardItem::setString(const std::string& type, const std::string& text) {
    return setData(type, Bytes(text.begin(), text.end()));
}

bool PasteboardItem::setDataProvider(std::shared_ptr<const PasteboardItemDataProvider> provider,
                                     std::vector<std::string> types) {
    if (provider_ != nullptr || provider == nullptr || types.empty()) {
        return false;
    }
    for (const auto& type : types) {
        if (hasType(type)) {
            return false;
        }
    }
    provider_ = std::move(provider);
    providedTypes_ = std::move(types);
    return true;
}

std::vector<std::string> PasteboardItem::types() const {
    std::vector<std::string> result;
    for (const auto& entry : data_) {
        result.push_back(entry.first);
    }
    result.insert(result.end(), providedTypes_.begin(), providedTypes_.end());
    return result;
}

} // namespace druvel::appclipboard
