#pragma once

#include "clipboard/ClipboardPasteboard.h"

#include <mutex>
#include <vector>

namespace druvel::testsupport {

// A pasteboard the test fills: `copy` stands for another application writing it (the change count
// moves on), `write` is the sync's own write. Counts the calls, so a test can tell whether the sync
// read the pasteboard at all.
class ScriptedClipboardPasteboard final : public clipboard::ClipboardPasteboard {
public:
    explicit ScriptedClipboardPasteboard(std::int64_t changeCount = 0) : changeCount_(changeCount) {}

    std::int64_t changeCount() override {
        std::lock_guard lock(mutex_);
        ++changeCountReads_;
        return changeCount_;
    }
    clipboard::ClipboardReadResult read() override {
        std::lock_guard lock(mutex_);
        ++reads_;
        return current_;
    }
    std::optional<std::int64_t> write(const clipboard::ClipboardContent& content) override {
        std::lock_guard lock(mutex_);
        written_.push_back(content);
        if (refuseWrites_) {
            return std::nullopt;
        }
        ++changeCount_;
        current_ = clipboard::ClipboardReadResult::content(content);
        return changeCount_;
    }

    // Another application puts this on the pasteboard.
    void copy(clipboard::ClipboardReadResult result) {
        std::lock_guard lock(mutex_);
        ++changeCount_;
        current_ = std::move(result);
    }
    void copy(clipboard::ClipboardContent content) { copy(clipboard::ClipboardReadResult::content(std::move(content))); }
    void refuseWrites(bool refuse) {
        std::lock_guard lock(mutex_);
        refuseWrites_ = refuse;
    }

    int reads() const {
        std::lock_guard lock(mutex_);
        return reads_;
    }
    int changeCountReads() const {
        std::lock_guard lock(mutex_);
        return changeCountReads_;
    }
    std::vector<clipboard::ClipboardContent> written() const {
        std::lock_guard lock(mutex_);
        return written_;
    }

private:
    mutable std::mutex mutex_;
    std::int64_t changeCount_;
    clipboard::ClipboardReadResult current_ = clipboard::ClipboardReadResult::empty();
    bool refuseWrites_ = false;
    int reads_ = 0;
    int changeCountReads_ = 0;
    std::vector<clipboard::ClipboardContent> written_;
};

} // namespace druvel::testsupport
