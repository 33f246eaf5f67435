#include "tests/support/LoopbackUDP.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <stdexcept>

namespace druvel::testsupport {

namespace {

sockaddr_storage makeAddress(const std::string& address, std::uint16_t port, socklen_t& length) {
    sockaddr_storage storage{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        length = sizeof(sockaddr_in);
        return storage;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        length = sizeof(sockaddr_in6);
        return storage;
    }
    throw std::invalid_argument("not a literal address: " + address);
}

std::uint16_t boundPort(int fd) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
    if (storage.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    }
    return ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
}

int openBound(const std::string& address, int& family) {
    socklen_t length = 0;
    const sockaddr_storage local = makeAddress(address, 0, length);
    family = local.ss_family;
    const int fd = ::socket(family, SOCK_DGRAM, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&local), length) != 0) {
        throw std::runtime_error("cannot bind a loopback socket on " + address);
    }
    const int size = 4 * 1024 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    return fd;
}

} // namespace

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

LoopbackSocket::LoopbackSocket(const std::string& address) {
    fd_ = openBound(address, family_);
    port_ = boundPort(fd_);
}

LoopbackSocket::~LoopbackSocket() { ::close(fd_); }

void LoopbackSocket::sendTo(const std::string& address, std::uint16_t port, ByteView datagram) {
    socklen_t length = 0;
    const sockaddr_storage target = makeAddress(address, port, length);
    ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&target), length);
}

std::optional<LoopbackSocket::Datagram> LoopbackSocket::receive(std::chrono::milliseconds limit) {
    pollfd waiting{fd_, POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(limit.count())) <= 0) {
        return std::nullopt;
    }
    std::array<std::uint8_t, 65536> buffer{};
    sockaddr_storage from{};
    socklen_t length = sizeof from;
    const ssize_t count = ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (count < 0) {
        return std::nullopt;
    }
    Datagram datagram;
    datagram.bytes.assign(buffer.begin(), buffer.begin() + count);
    std::array<char, INET6_ADDRSTRLEN> text{};
    if (from.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&from);
        ::inet_ntop(AF_INET, &v4->sin_addr, text.data(), text.size());
        datagram.fromPort = ntohs(v4->sin_port);
    } else {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&from);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, text.data(), text.size());
        datagram.fromPort = ntohs(v6->sin6_port);
    }
    datagram.from = text.data();
    return datagram;
}

LoopbackRelay::LoopbackRelay(std::uint16_t hostPort, Drop dropToHost, Drop dropToClient)
    : hostPort_(hostPort), dropToHost_(std::move(dropToHost)), dropToClient_(std::move(dropToClient)) {
    int family = 0;
    clientSide_ = openBound("127.0.0.1", family);
    hostSide_ = openBound("127.0.0.1", family);
    port_ = boundPort(clientSide_);
    thread_ = std::thread([this] { run(); });
}

LoopbackRelay::~LoopbackRelay() {
    stop_ = true;
    thread_.join();
    ::close(clientSide_);
    ::close(hostSide_);
}

void LoopbackRelay::run() {
    sockaddr_storage client{};
    socklen_t clientLength = 0;
    socklen_t hostLength = 0;
    const sockaddr_storage host = makeAddress("127.0.0.1", hostPort_, hostLength);
    std::array<std::uint8_t, 65536> buffer{};
    while (!stop_) {
        std::array<pollfd, 2> waiting{pollfd{clientSide_, POLLIN, 0}, pollfd{hostSide_, POLLIN, 0}};
        if (::poll(waiting.data(), waiting.size(), 20) <= 0) {
            continue;
        }
        if ((waiting[0].revents & POLLIN) != 0) {
            sockaddr_storage from{};
            socklen_t length = sizeof from;
            const ssize_t count =
                ::recvfrom(clientSide_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (count >= 0) {
                client = from;
                clientLength = length;
                const std::uint64_t index = toHost_++;
                if (dropToHost_ && dropToHost_(index)) {
                    ++dropped_;
                } else {
                    ::sendto(hostSide_, buffer.data(), static_cast<std::size_t>(count), 0,
                             reinterpret_cast<const sockaddr*>(&host), hostLength);
                }
            }
        }
        if ((waiting[1].revents & POLLIN) != 0) {
            const ssize_t count = ::recv(hostSide_, buffer.data(), buffer.size(), 0);
            if (count >= 0 && clientLength != 0) {
                const std::uint64_t index = toClient_++;
                if (dropToClient_ && dropToClient_(index)) {
                    ++dropped_;
                } else {
                    ::sendto(clientSide_, buffer.data(), static_cast<std::size_t>(count), 0,
                             reinterpret_cast<const sockaddr*>(&client), clientLength);
                }
            }
        }
    }
}

} // namespace druvel::testsupport
