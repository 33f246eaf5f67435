#pragma once

#include "platform/SerialQueue.h"

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace druvel::testsupport {

// A serial queue whose work waits until the test releases it, one item at a time, on the test's
// thread: it stands for a queue stuck in a blocking call for as long as the test wants.
class HeldSerialQueue final : public platform::SerialQueue {
public:
    explicit HeldSerialQueue(std::string label) : label_(std::move(label)) {}

    std::string_view label() const override { return label_; }
    void post(std::function<void()> work) override { waiting_.push_back(std::move(work)); }
    std::shared_ptr<platform::WorkItem> postAfter(std::chrono::microseconds, std::function<void()>) override {
        throw std::logic_error("HeldSerialQueue has no timers");
    }
    bool isCurrent() const override { return running_; }
    void runSync(std::function<void()> work) override { work(); }

    std::size_t waiting() const { return waiting_.size(); }

    // Runs the oldest waiting item; false when none waits.
    bool releaseNext() {
        if (waiting_.empty()) {
            return false;
        }
        auto work = std::move(waiting_.front());
        waiting_.pop_front();
        running_ = true;
        work();
        running_ = false;
        return true;
    }

private:
    std::string label_;
    std::deque<std::function<void()>> waiting_;
    bool running_ = false;
};

} // namespace druvel::testsupport
