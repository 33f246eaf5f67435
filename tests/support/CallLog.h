#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace druvel::testsupport {

// One ordered list of calls shared by several fakes, so a test can check the order of calls across
// services. Thread-safe.
class CallLog {
public:
    void add(std::string entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    std::vector<std::string> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

} // namespace druvel::testsupport
