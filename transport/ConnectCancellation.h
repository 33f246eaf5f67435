#pragma once

#include <functional>
#include <mutex>

namespace druvel::transport {

// The caller's way to give up on a connection attempt, from any thread. The connector installs a
// handler while its attempt runs; cancelling runs it once (at once when it is installed after the
// cancel). The handler only queues work on the attempt's queue; it never runs the attempt inline.
class ConnectCancellation {
public:
    void cancel();
    bool isCancelled() const;

    void setHandler(std::function<void()> handler);
    void removeHandler();

private:
    mutable std::mutex lock_;
    bool cancelled_ = false;
    std::function<void()> handler_;
};

} // namespace druvel::transport
