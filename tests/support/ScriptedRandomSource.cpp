#include "tests/support/ScriptedRandomSource.h"

#include <utility>

namespace druvel::testsupport {

void ScriptedRandomSource::queue(Bytes bytes) {
    std::lock_guard lock(mutex_);
    queued_.push_back(std::move(bytes));
}

Bytes ScriptedRandomSource::randomBytes(std::size_t count) {
    std::lock_guard lock(mutex_);
    requests_.push_back(count);
    if (!queued_.empty()) {
        Bytes bytes = std::move(queued_.front());
        queued_.pop_front();
        return bytes;
    }
    Bytes bytes(count);
    for (std::uint8_t& byte : bytes) {
        // Spread the counter so consecutive draws differ in every byte position.
        const std::uint64_t mixed = (++counter_) * 0x9E3779B97F4A7C15ULL;
        byte = static_cast<std::uint8_t>(mixed >> 56);
    }
    return bytes;
}

std::vector<std::size_t> ScriptedRandomSource::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t ScriptedRandomSource::pending() const {
    std::lock_guard lock(mutex_);
    return queued_.size();
}

} // namespace druvel::testsupport
