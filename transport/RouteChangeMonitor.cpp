#include "transport/RouteChangeMonitor.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace druvel::transport {

RouteChangeMonitor::RouteChangeMonitor(asio::io_context& context, OnChange onChange)
    : descriptor_(context), onChange_(std::move(onChange)) {}

std::shared_ptr<RouteChangeMonitor> RouteChangeMonitor::start(asio::io_context& context, OnChange onChange) {
    std::shared_ptr<RouteChangeMonitor> monitor(new RouteChangeMonitor(context, std::move(onChange)));
    const int socket = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (socket < 0) {
        return monitor;
    }
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (::bind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        ::close(socket);
        return monitor;
    }
    std::error_code error;
    monitor->descriptor_.assign(socket, error);
    if (error) {
        ::close(socket);
        return monitor;
    }
    monitor->readNext();
    return monitor;
}

RouteChangeMonitor::~RouteChangeMonitor() { stop(); }

void RouteChangeMonitor::stop() {
    onChange_ = {};
    std::error_code ignored;
    descriptor_.close(ignored);
}

void RouteChangeMonitor::readNext() {
    std::weak_ptr<RouteChangeMonitor> weak = weak_from_this();
    descriptor_.async_wait(asio::posix::stream_descriptor::wait_read, [weak](const std::error_code& error) {
        auto self = weak.lock();
        if (!self || error == asio::error::operation_aborted || !self->descriptor_.is_open()) {
            return;
        }
        if (error) {
            self->stop();
            return;
        }
        // Empty the socket: a burst of changes is reported once. An overrun (ENOBUFS) lost some
        // messages, which is a change as well.
        bool changed = false;
        for (;;) {
            const ssize_t count = ::recv(self->descriptor_.native_handle(), self->buffer_.data(), self->buffer_.size(),
                                         MSG_DONTWAIT);
            if (count > 0 || (count < 0 && errno == ENOBUFS)) {
                changed = true;
                continue;
            }
            if (count < 0 && errno == EINTR) {
                continue;
            }
            break;
        }
        if (changed && self->onChange_) {
            auto onChange = self->onChange_;
            onChange();
        }
        if (self->descriptor_.is_open()) {
            self->readNext();
        }
    });
}

} // namespace druvel::transport
