#pragma once

#include "platform/SerialQueue.h"

#include <asio/io_context.hpp>

#include <memory>
#include <string>
#include <thread>

namespace druvel::platform {

// A serial queue on its own thread running one Asio io_context. Sockets and timers that belong to
// the queue's work are created on ioContext(), so their completions run on the queue too.
//
// Destroying the queue drops work that has not started and joins the thread (after the running
// item, if any). Destroyed from its own thread, the queue stops and lets the thread end by itself.
class AsioSerialQueue final : public SerialQueue {
public:
    explicit AsioSerialQueue(std::string label);
    ~AsioSerialQueue() override;

    AsioSerialQueue(const AsioSerialQueue&) = delete;
    AsioSerialQueue& operator=(const AsioSerialQueue&) = delete;

    std::string_view label() const override { return label_; }
    void post(std::function<void()> work) override;
    std::shared_ptr<WorkItem> postAfter(std::chrono::microseconds delay, std::function<void()> work) override;
    bool isCurrent() const override;
    void runSync(std::function<void()> work) override;

    asio::io_context& ioContext();

    // The longest delay postAfter schedules; longer ones are clamped (a year).
    static constexpr std::chrono::microseconds maximumDelay{365LL * 24 * 3600 * 1'000'000};

    struct State;

private:
    std::string label_;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

} // namespace druvel::platform
