#pragma once

#include "platform/SerialQueue.h"

#include <memory>
#include <string>

class QObject;

namespace druvel::uiqt {

// The interface's main thread as a serial queue: work posted from any thread runs on the Qt event
// loop of the thread that made the queue, in posting order, never coalesced. The application
// model's snapshots arrive this way.
class QtMainQueue final : public platform::SerialQueue {
public:
    // Made on the GUI thread.
    explicit QtMainQueue(std::string label);
    ~QtMainQueue() override;

    QtMainQueue(const QtMainQueue&) = delete;
    QtMainQueue& operator=(const QtMainQueue&) = delete;

    std::string_view label() const override { return label_; }
    void post(std::function<void()> work) override;
    std::shared_ptr<platform::WorkItem> postAfter(std::chrono::microseconds delay, std::function<void()> work) override;
    bool isCurrent() const override;
    // From another thread this waits for the event loop: never call it from a thread the GUI thread
    // itself waits on.
    void runSync(std::function<void()> work) override;

private:
    std::string label_;
    QObject* context_;
};

} // namespace druvel::uiqt
