#include "app/addresses/NetlinkHostAddressMonitor.h"

#include "app/addresses/SystemInterfaceAddressListing.h"
#include "platform/SerialQueue.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <iterator>
#include <fstream>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace druvel::addresses {

namespace {

// The lines of a /proc/net routing table that describe default routes.
void appendDefaultRoutes(std::vector<std::string>& signature, const char* path, bool ipv6) {
    std::ifstream table(path);
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::vector<std::string> parts{std::istream_iterator<std::string>(fields), {}};
        if (ipv6) {
            // destination, prefix length, source, source length, next hop, metric, ..., device
            if (parts.size() >= 10 && parts[0] == std::string(32, '0') && parts[1] == "00" &&
                parts[4] != std::string(32, '0')) {
                signature.push_back("route6|" + parts[9] + "|" + parts[4]);
            }
        } else if (parts.size() >= 8 && parts[1] == "00000000" && parts[7] == "00000000") {
            // device, destination, gateway, flags, refcnt, use, metric, mask
            signature.push_back("route|" + parts[0] + "|" + parts[2]);
        }
    }
}

std::vector<std::string> currentSignature() {
    std::vector<std::string> signature;
    for (const auto& entry : SystemInterfaceAddressListing().listInterfaceAddresses()) {
        signature.push_back(entry.interface + "|" + entry.address);
    }
    appendDefaultRoutes(signature, "/proc/net/route", false);
    appendDefaultRoutes(signature, "/proc/net/ipv6_route", true);
    std::sort(signature.begin(), signature.end());
    return signature;
}

} // namespace

NetlinkHostAddressMonitor::NetlinkHostAddressMonitor(std::chrono::milliseconds coalescing)
    : coalescing_(coalescing) {}

NetlinkHostAddressMonitor::~NetlinkHostAddressMonitor() { stop(); }

void NetlinkHostAddressMonitor::start(platform::SerialQueue& queue, std::function<void()> onChange) {
    if (reader_.joinable()) {
        return;
    }
    socket_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (socket_ < 0) {
        return;
    }
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    stopEvent_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (bind(socket_, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0 || stopEvent_ < 0) {
        close(socket_);
        socket_ = -1;
        if (stopEvent_ >= 0) {
            close(stopEvent_);
            stopEvent_ = -1;
        }
        return;
    }
    active_ = std::make_shared<std::atomic<bool>>(true);
    reader_ = std::thread([this, &queue, onChange = std::move(onChange)] { run(queue, onChange); });
}

void NetlinkHostAddressMonitor::stop() {
    if (!reader_.joinable()) {
        return;
    }
    active_->store(false);
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(stopEvent_, &one, sizeof(one));
    reader_.join();
    close(socket_);
    close(stopEvent_);
    socket_ = -1;
    stopEvent_ = -1;
}

void NetlinkHostAddressMonitor::run(platform::SerialQueue& queue, std::function<void()> onChange) {
    const auto deliver = [&queue, onChange, active = active_] {
        queue.post([onChange, active] {
            if (active->load()) {
                onChange();
            }
        });
    };
    auto last = currentSignature();
    deliver();

    using Clock = std::chrono::steady_clock;
    bool pending = false;
    Clock::time_point quietUntil;
    std::array<char, 16384> buffer{};
    while (true) {
        int timeout = -1;
        if (pending) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(quietUntil - Clock::now()).count();
            timeout = static_cast<int>(std::max<long long>(0, left));
        }
        std::array<pollfd, 2> descriptors{pollfd{socket_, POLLIN, 0}, pollfd{stopEvent_, POLLIN, 0}};
        const int ready = poll(descriptors.data(), descriptors.size(), timeout);
        if (ready < 0 && errno != EINTR) {
            return;
        }
        if ((descriptors[1].revents & POLLIN) != 0 || !active_->load()) {
            return;
        }
        if ((descriptors[0].revents & POLLIN) != 0) {
            // Drain everything; an overrun (ENOBUFS) also means "something changed".
            while (true) {
                const auto received = recv(socket_, buffer.data(), buffer.size(), 0);
                if (received > 0 || (received < 0 && (errno == ENOBUFS || errno == EINTR))) {
                    continue;
                }
                break;
            }
            pending = true;
            quietUntil = Clock::now() + coalescing_;
            continue;
        }
        if (pending && Clock::now() >= quietUntil) {
            pending = false;
            auto signature = currentSignature();
            if (signature != last) {
                last = std::move(signature);
                deliver();
            }
        }
    }
}

} // namespace druvel::addresses
