#pragma once

#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

namespace druvel::transport {

// Watches the kernel's routing tables (rtnetlink: routes, addresses and links, IPv4 and IPv6) and
// calls `onChange` on the io_context's thread after each burst of changes. When the netlink socket
// cannot be opened it watches nothing and never calls.
class RouteChangeMonitor final : public std::enable_shared_from_this<RouteChangeMonitor> {
public:
    using OnChange = std::function<void()>;

    static std::shared_ptr<RouteChangeMonitor> start(asio::io_context& context, OnChange onChange);
    ~RouteChangeMonitor();

    RouteChangeMonitor(const RouteChangeMonitor&) = delete;
    RouteChangeMonitor& operator=(const RouteChangeMonitor&) = delete;

    bool isWatching() const { return descriptor_.is_open(); }
    // Stops watching; `onChange` is not called afterwards.
    void stop();

private:
    RouteChangeMonitor(asio::io_context& context, OnChange onChange);
    void readNext();

    asio::posix::stream_descriptor descriptor_;
    OnChange onChange_;
    std::array<std::uint8_t, 8192> buffer_{};
};

} // namespace druvel::transport
