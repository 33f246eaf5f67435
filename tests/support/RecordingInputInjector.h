#pragma once

#include "hostcore/InputInjecting.h"

#include <mutex>
#include <vector>

namespace druvel::testsupport {

// Records every call in order; lastApplied returns what the test sets.
class RecordingInputInjector final : public hostcore::InputInjecting {
public:
    enum class Call { inject, releaseAll, reset, setDisplays };

    void inject(const protocol::InputEvent& event) override {
        std::lock_guard lock(mutex_);
        calls_.push_back(Call::inject);
        injected_.push_back(event);
    }
    void releaseAll() override { record(Call::releaseAll); }
    void reset() override { record(Call::reset); }
    protocol::InputSequence lastApplied() const override {
        std::lock_guard lock(mutex_);
        return lastApplied_;
    }
    void setDisplays(const std::vector<protocol::DisplayInfo>& displays) override {
        std::lock_guard lock(mutex_);
        calls_.push_back(Call::setDisplays);
        displays_ = displays;
    }

    void setLastApplied(protocol::InputSequence sequence) {
        std::lock_guard lock(mutex_);
        lastApplied_ = sequence;
    }
    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<protocol::InputEvent> injected() const {
        std::lock_guard lock(mutex_);
        return injected_;
    }
    std::vector<protocol::DisplayInfo> displays() const {
        std::lock_guard lock(mutex_);
        return displays_;
    }

private:
    void record(Call call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
    }

    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    std::vector<protocol::InputEvent> injected_;
    std::vector<protocol::DisplayInfo> displays_;
    protocol::InputSequence lastApplied_{};
};

} // namespace druvel::testsupport
