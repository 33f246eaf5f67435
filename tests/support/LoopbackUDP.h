#pragma once

// Plain sockets on loopback for the tests of the real UDP transport: a client socket that sends and
// reads with a bounded wait, a relay that forwards between a client and the host (optionally dropping
// datagrams), and a bounded wait for a condition.

#include "platform/Bytes.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace druvel::testsupport {

// Polls `condition` until it holds or `limit` has passed; returns whether it held. The limit only
// keeps a broken test from hanging: no test asserts on how long anything took.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10));

// A UDP socket bound to a loopback address (port chosen by the system).
class LoopbackSocket {
public:
    explicit LoopbackSocket(const std::string& address = "127.0.0.1");
    ~LoopbackSocket();
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;

    struct Datagram {
        Bytes bytes;
        std::string from; // "127.0.0.2"
        std::uint16_t fromPort = 0;
    };

    std::uint16_t port() const { return port_; }
    void sendTo(const std::string& address, std::uint16_t port, ByteView datagram);
    // The next datagram, or nothing when none arrives within `limit`.
    std::optional<Datagram> receive(std::chrono::milliseconds limit = std::chrono::seconds(5));

private:
    int fd_ = -1;
    int family_ = 0;
    std::uint16_t port_ = 0;
};

// Forwards datagrams between one client and a host on 127.0.0.1. The client sends to port(); the relay
// sends them on to the host from its own socket and sends the host's answers back to the client. Each
// direction can drop datagrams by their running count; counts are kept per direction.
class LoopbackRelay {
public:
    // Called with the 0-based number of the datagram in its direction; true drops it.
    using Drop = std::function<bool(std::uint64_t index)>;

    LoopbackRelay(std::uint16_t hostPort, Drop dropToHost = {}, Drop dropToClient = {});
    ~LoopbackRelay();
    LoopbackRelay(const LoopbackRelay&) = delete;
    LoopbackRelay& operator=(const LoopbackRelay&) = delete;

    std::uint16_t port() const { return port_; }
    std::uint64_t toHost() const { return toHost_.load(); }
    std::uint64_t toClient() const { return toClient_.load(); }
    std::uint64_t dropped() const { return dropped_.load(); }

private:
    void run();

    int clientSide_ = -1;
    int hostSide_ = -1;
    std::uint16_t port_ = 0;
    std::uint16_t hostPort_ = 0;
    Drop dropToHost_;
    Drop dropToClient_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> toHost_{0};
    std::atomic<std::uint64_t> toClient_{0};
    std::atomic<std::uint64_t> dropped_{0};
    std::thread thread_;
};

} // namespace druvel::testsupport
