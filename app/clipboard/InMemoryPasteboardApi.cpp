#include "app/clipboard/InMemoryPasteboardApi.h"

#include "platform/Utf8.h"

#include <algorithm>

namespace druvel::appclipboard {

void InMemoryPasteboardApi::placeContents(std::vector<std::pair<std::string, Bytes>> entries) {
    std::lock_guard lock(mutex_);
    ++changeCount_;
    types_.clear();
    data_.clear();
    provider_.reset();
    reads_.clear();
    for (auto& [type, bytes] : entries) {
        types_.push_back(type);
        data_[type] = std::move(bytes);
    }
}

void InMemoryPasteboardApi::placeUnreadableType(const std::string& type) {
    std::lock_guard lock(mutex_);
    types_.push_back(type);
    data_[type] = std::nullopt;
}

void InMemoryPasteboardApi::setRefusesWrites(bool refuses) {
    std::lock_guard lock(mutex_);
    refusesWrites_ = refuses;
}

std::vector<std::string> InMemoryPasteboardApi::reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
}

int InMemoryPasteboardApi::providerCalls() const {
    std::lock_guard lock(mutex_);
    return providerCalls_;
}

std::int64_t InMemoryPasteboardApi::changeCount() {
    std::lock_guard lock(mutex_);
    return changeCount_;
}

std::optional<std::vector<std::string>> InMemoryPasteboardApi::types() {
    std::lock_guard lock(mutex_);
    if (types_.empty()) {
        return std::nullopt;
    }
    return types_;
}

std::optional<Bytes> InMemoryPasteboardApi::dataLocked(const std::string& type) {
    reads_.push_back(type);
    const auto found = data_.find(type);
    if (found != data_.end()) {
        return found->second;
    }
    if (provider_ == nullptr || std::find(types_.begin(), types_.end(), type) == types_.end()) {
        return std::nullopt;
    }
    // Made once, as the system pasteboard keeps what a provider handed over.
    ++providerCalls_;
    auto made = provider_->provideData(type, ConversionBudget{});
    data_[type] = made;
    return made;
}

std::optional<Bytes> InMemoryPasteboardApi::dataForType(const std::string& type) {
    std::lock_guard lock(mutex_);
    return dataLocked(type);
}

std::optional<std::string> InMemoryPasteboardApi::stringForType(const std::string& type) {
    std::lock_guard lock(mutex_);
    const auto data = dataLocked(type);
    if (!data) {
        return std::nullopt;
    }
    return platform::decodeUtf8Replacing(*data);
}

std::int64_t InMemoryPasteboardApi::clearContents() {
    std::lock_guard lock(mutex_);
    ++changeCount_;
    types_.clear();
    data_.clear();
    provider_.reset();
    return changeCount_;
}

bool InMemoryPasteboardApi::writeItem(PasteboardItem item) {
    std::lock_guard lock(mutex_);
    if (refusesWrites_) {
        return false;
    }
    ++changeCount_;
    types_ = item.types();
    data_.clear();
    for (const auto& [type, bytes] : item.data()) {
        data_[type] = bytes;
    }
    provider_ = item.provider();
    reads_.clear();
    return true;
}

} // namespace druvel::appclipboard
