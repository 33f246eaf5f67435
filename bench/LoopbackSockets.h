#pragma once

// Two UDP sockets on 127.0.0.1, the first connected to the second, for the raw baselines: batches
// through sendmmsg and recvmmsg, single datagrams through sendto. Large socket buffers, so that a
// batch is never dropped by the kernel.

#include "platform/Bytes.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstdio>
#include <vector>

namespace druvel::bench {

class LoopbackSockets {
public:
    LoopbackSockets() {
        sender_ = open();
        receiver_ = open();
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        check(bind(receiver_, reinterpret_cast<sockaddr*>(&address), sizeof address));
        socklen_t length = sizeof address;
        check(getsockname(receiver_, reinterpret_cast<sockaddr*>(&address), &length));
        check(connect(sender_, reinterpret_cast<sockaddr*>(&address), sizeof address));
    }
    ~LoopbackSockets() {
        close(sender_);
        close(receiver_);
    }
    LoopbackSockets(const LoopbackSockets&) = delete;
    LoopbackSockets& operator=(const LoopbackSockets&) = delete;

    template <std::size_t N>
    void sendBatch(std::array<Bytes, N>& buffers) {
        std::array<iovec, N> vectors{};
        std::array<mmsghdr, N> messages{};
        for (std::size_t i = 0; i < N; ++i) {
            vectors[i] = iovec{buffers[i].data(), buffers[i].size()};
            messages[i].msg_hdr.msg_iov = &vectors[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        std::size_t sent = 0;
        while (sent < N) {
            const int result = sendmmsg(sender_, messages.data() + sent, static_cast<unsigned>(N - sent), 0);
            check(result);
            sent += static_cast<std::size_t>(result);
        }
    }

    template <std::size_t N>
    std::size_t receiveBatch(std::array<Bytes, N>& buffers, std::size_t count) {
        std::array<iovec, N> vectors{};
        std::array<mmsghdr, N> messages{};
        for (std::size_t i = 0; i < count; ++i) {
            vectors[i] = iovec{buffers[i].data(), buffers[i].size()};
            messages[i].msg_hdr.msg_iov = &vectors[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        const int result = recvmmsg(receiver_, messages.data(), static_cast<unsigned>(count), 0, nullptr);
        check(result);
        return static_cast<std::size_t>(result);
    }

    void sendOne(const Bytes& datagram) { check(static_cast<int>(send(sender_, datagram.data(), datagram.size(), 0))); }

    // Takes whatever is waiting, without blocking.
    template <std::size_t N>
    void drain(std::array<Bytes, N>& buffers) {
        std::array<iovec, N> vectors{};
        std::array<mmsghdr, N> messages{};
        for (std::size_t i = 0; i < N; ++i) {
            vectors[i] = iovec{buffers[i].data(), buffers[i].size()};
            messages[i].msg_hdr.msg_iov = &vectors[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        while (recvmmsg(receiver_, messages.data(), N, MSG_DONTWAIT, nullptr) > 0) {
        }
    }

    int senderDescriptor() const { return sender_; }

private:
    static int open() {
        const int descriptor = socket(AF_INET, SOCK_DGRAM, 0);
        check(descriptor);
        const int size = 8 << 20;
        setsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        setsockopt(descriptor, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        return descriptor;
    }
    static void check(int result) {
        if (result < 0) {
            std::perror("loopback socket");
            std::abort();
        }
    }

    int sender_ = -1;
    int receiver_ = -1;
};

} // namespace druvel::bench
