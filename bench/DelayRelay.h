#pragma once

// A user-space UDP relay on loopback that holds every datagram for a fixed delay in each direction,
// standing in for a phone some milliseconds away on Wi-Fi. Clients send to port() on 127.0.0.1; each
// client (address and port) gets a socket of its own towards the host, bound to `sourceAddress`, so
// the host sees one flow per client, all from that address. One thread: it polls every socket, keeps
// what it read in arrival order with the time it falls due (the delay is the same for every datagram,
// so that order is also the order of sending), and sends what has fallen due.
//
// A tap stands for an observer on the phone's network, who sees every datagram of the phones and of
// the host as it passes and can drop one (a datagram lost on the air) or send datagrams of its own.

#include "platform/Bytes.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace druvel::bench {

// The socket address of a literal IPv4 or IPv6 address and a port; anything else ends the bench.
inline sockaddr_storage literalSocketAddress(const std::string& text, std::uint16_t port, socklen_t& length) {
    sockaddr_storage storage{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (::inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        length = sizeof(sockaddr_in);
    } else if (::inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        length = sizeof(sockaddr_in6);
    } else {
        std::fprintf(stderr, "not a literal address: %s\n", text.c_str());
        std::exit(1);
    }
    return storage;
}

// Called on the relay's thread; each is optional. `flow` names one client (the same number for every
// datagram of that client, in both directions).
struct RelayTap {
    // A client's datagram as the relay reads it (as the phone sends it); true drops it.
    std::function<bool(int flow, ByteView datagram)> dropTowardsHost;
    // Right after a client's datagram was delivered to the host.
    std::function<void(int flow, ByteView datagram)> deliveredToHost;
    // A datagram of the host's as the relay reads it (as the host sends it).
    std::function<void(int flow, ByteView datagram)> readFromHost;
};

class DelayRelay {
public:
    using Clock = std::chrono::steady_clock;

    DelayRelay(const std::string& hostAddress, std::uint16_t hostPort, std::string sourceAddress,
               std::chrono::microseconds delay, RelayTap tap = {})
        : sourceAddress_(std::move(sourceAddress)), delay_(delay), tap_(std::move(tap)) {
        host_ = literalSocketAddress(hostAddress, hostPort, hostLength_);
        socklen_t length = 0;
        const sockaddr_storage listen = literalSocketAddress("127.0.0.1", 0, length);
        clientSide_ = openBound(listen, length);
        sockaddr_in bound{};
        socklen_t boundLength = sizeof bound;
        ::getsockname(clientSide_, reinterpret_cast<sockaddr*>(&bound), &boundLength);
        port_ = ntohs(bound.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~DelayRelay() {
        stop_ = true;
        thread_.join();
        ::close(clientSide_);
        for (const auto& entry : clientOf_) {
            ::close(entry.first);
        }
    }
    DelayRelay(const DelayRelay&) = delete;
    DelayRelay& operator=(const DelayRelay&) = delete;

    std::uint16_t port() const { return port_; }

private:
    struct Endpoint {
        sockaddr_storage address{};
        socklen_t length = 0;
    };
    struct Pending {
        Clock::time_point due;
        int fd = -1;
        Endpoint to;
        int flow = -1; // set towards the host
        Bytes bytes;
    };

    static int openBound(const sockaddr_storage& address, socklen_t length) {
        const int fd = ::socket(address.ss_family, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
            std::perror("relay socket");
            std::abort();
        }
        const int size = 4 << 20;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        return fd;
    }

    // The host-side socket of the client at `from`, opened on its first datagram.
    int hostSideOf(const Endpoint& from) {
        const std::string key(reinterpret_cast<const char*>(&from.address), from.length);
        const auto found = hostSideByClient_.find(key);
        if (found != hostSideByClient_.end()) {
            return found->second;
        }
        // The address is made before the call: read in the same argument list, `length` could be
        // passed before it is set (the order in which arguments are evaluated is unspecified).
        socklen_t length = 0;
        const sockaddr_storage source = literalSocketAddress(sourceAddress_, 0, length);
        const int fd = openBound(source, length);
        hostSideByClient_[key] = fd;
        clientOf_[fd] = from;
        return fd;
    }

    void run() {
        std::array<std::uint8_t, 65536> buffer{};
        std::deque<Pending> pending;
        std::vector<pollfd> waiting;
        while (!stop_) {
            const auto now = Clock::now();
            while (!pending.empty() && pending.front().due <= now) {
                const Pending& next = pending.front();
                ::sendto(next.fd, next.bytes.data(), next.bytes.size(), 0,
                         reinterpret_cast<const sockaddr*>(&next.to.address), next.to.length);
                if (next.flow >= 0 && tap_.deliveredToHost) {
                    tap_.deliveredToHost(next.flow, next.bytes);
                }
                pending.pop_front();
            }
            auto wait = std::chrono::microseconds(5000);
            if (!pending.empty()) {
                wait = std::min(wait, std::chrono::duration_cast<std::chrono::microseconds>(pending.front().due - now));
            }
            waiting.clear();
            waiting.push_back(pollfd{clientSide_, POLLIN, 0});
            for (const auto& entry : clientOf_) {
                waiting.push_back(pollfd{entry.first, POLLIN, 0});
            }
            const timespec timeout{0, static_cast<long>(std::max<std::int64_t>(wait.count(), 0)) * 1000};
            if (::ppoll(waiting.data(), waiting.size(), &timeout, nullptr) <= 0) {
                continue;
            }
            for (const pollfd& ready : waiting) {
                if ((ready.revents & POLLIN) == 0) {
                    continue;
                }
                for (;;) {
                    Endpoint from;
                    from.length = sizeof from.address;
                    const ssize_t count = ::recvfrom(ready.fd, buffer.data(), buffer.size(), 0,
                                                     reinterpret_cast<sockaddr*>(&from.address), &from.length);
                    if (count < 0) {
                        break;
                    }
                    Pending item;
                    item.due = Clock::now() + delay_;
                    item.bytes.assign(buffer.begin(), buffer.begin() + count);
                    if (ready.fd == clientSide_) {
                        item.fd = hostSideOf(from);
                        item.to = Endpoint{host_, hostLength_};
                        item.flow = item.fd;
                        if (tap_.dropTowardsHost && tap_.dropTowardsHost(item.flow, item.bytes)) {
                            continue;
                        }
                    } else {
                        item.fd = clientSide_;
                        item.to = clientOf_[ready.fd];
                        if (tap_.readFromHost) {
                            tap_.readFromHost(ready.fd, item.bytes);
                        }
                    }
                    pending.push_back(std::move(item));
                }
            }
        }
    }

    std::string sourceAddress_;
    std::chrono::microseconds delay_;
    RelayTap tap_;
    sockaddr_storage host_{};
    socklen_t hostLength_ = 0;
    int clientSide_ = -1;
    std::uint16_t port_ = 0;
    std::map<std::string, int> hostSideByClient_;
    std::map<int, Endpoint> clientOf_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace druvel::bench
