#include "app/root/UDPHostTransportListening.h"

#include "platform/AsioSerialQueue.h"
#include "protocol/BinaryMessageCodec.h"
#include "protocol/BinaryVideoFrameMetadataCodec.h"
#include "security/InMemoryPairedPeerStore.h"
#include "security/NoiseHandshakeFactory.h"
#include "security/StaticKeyPair.h"
#include "transport/ListenerError.h"
#include "transport/RawMonotonicClock.h"

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/ip/v6_only.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace druvel::root {
namespace {

std::shared_ptr<UDPHostTransportListening> makeListening(
    std::chrono::milliseconds retryInterval = UDPHostTransportListening::defaultRetryInterval) {
    auto executor = std::make_shared<transport::SerialQueueTransportExecutor>(
        "druvel.transport.test", std::make_shared<transport::RawMonotonicClock>());
    auto factory = std::make_shared<security::NoiseHandshakeFactory>(security::StaticKeyPair::generate());
    auto peers = std::make_shared<security::InMemoryPairedPeerStore>();
    return std::make_shared<UDPHostTransportListening>(
        [executor, factory, peers] {
            return std::make_shared<transport::UDPTransportListener>(
                factory, peers, std::make_shared<protocol::BinaryMessageCodec>(),
                std::make_shared<protocol::BinaryVideoFrameMetadataCodec>(), "Studio",
                transport::TransportConfiguration::defaultConfiguration,
                transport::NetworkServiceClass::interactiveVideo, executor, nullptr);
        },
        std::make_shared<platform::AsioSerialQueue>("druvel.listen.retry.test"), retryInterval);
}

// A dual-stack UDP socket of another program on a free port, as the listener binds its own.
struct PortHolder {
    PortHolder() : socket(context) {
        socket.open(asio::ip::udp::v6());
        socket.set_option(asio::ip::v6_only(false));
        socket.bind(asio::ip::udp::endpoint(asio::ip::address_v6::any(), 0));
    }
    std::uint16_t port() const { return socket.local_endpoint().port(); }
    asio::io_context context;
    asio::ip::udp::socket socket;
};

// The ports the listening handler was told, in order.
class ListeningLog {
public:
    UDPHostTransportListening::ListeningHandler handler() {
        return [this](std::uint16_t port) {
            std::lock_guard guard(lock_);
            ports_.push_back(port);
            told_.notify_all();
        };
    }
    std::vector<std::uint16_t> waitForOne(std::chrono::seconds limit) {
        std::unique_lock guard(lock_);
        told_.wait_for(guard, limit, [&] { return !ports_.empty(); });
        return ports_;
    }
    std::vector<std::uint16_t> ports() {
        std::lock_guard guard(lock_);
        return ports_;
    }

private:
    std::mutex lock_;
    std::condition_variable told_;
    std::vector<std::uint16_t> ports_;
};

std::string failureText(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const ListenUnavailableError& error) {
        return error.what();
    } catch (...) {
        return "another error";
    }
}

struct Readiness {
    std::optional<std::uint16_t> port;
    std::exception_ptr failure;
};

Readiness awaitReadiness(hostcore::HostTransportListening& listening) {
    auto promise = std::make_shared<std::promise<Readiness>>();
    auto future = promise->get_future();
    listening.waitUntilReady([promise](std::optional<std::uint16_t> port, std::exception_ptr failure) {
        promise->set_value({port, failure});
    });
    EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return future.get();
}

TEST(UDPHostTransportListeningTest, ReportsTheBoundPortToEveryWaiterBeforeAndAfterReadiness) {
    auto listening = makeListening();
    listening->start(0, std::nullopt, [](std::shared_ptr<transport::TransportSession>) {});
    const Readiness first = awaitReadiness(*listening);
    EXPECT_FALSE(first.failure);
    ASSERT_TRUE(first.port);
    EXPECT_NE(*first.port, 0);
    EXPECT_EQ(first.port, listening->listener()->boundPort());

    // Asked again once ready, the answer is the same port at once.
    const Readiness again = awaitReadiness(*listening);
    EXPECT_EQ(again.port, first.port);
    EXPECT_FALSE(again.failure);
    listening->stop();
}

TEST(UDPHostTransportListeningTest, APortInUseSaysSoAndASecondStartThrowsTheListenersError) {
    auto holder = makeListening();
    holder->start(0, std::nullopt, {});
    const auto port = awaitReadiness(*holder).port;
    ASSERT_TRUE(port);

    auto second = makeListening();
    try {
        second->start(*port, std::nullopt, {});
        FAIL() << "bound a port already in use";
    } catch (const ListenUnavailableError& error) {
        // The port and what to do, in a sentence; the system's own words stay in the log.
        EXPECT_EQ(error.what(), UDPHostTransportListening::portInUseText(*port));
        EXPECT_EQ(std::string(error.what()).find("Address already in use"), std::string::npos);
    }
    EXPECT_EQ(failureText(awaitReadiness(*second).failure), UDPHostTransportListening::portInUseText(*port));
    second->stop();
    try {
        holder->start(0, std::nullopt, {});
        FAIL() << "started twice";
    } catch (const transport::ListenerError& error) {
        EXPECT_EQ(error, transport::ListenerError::alreadyStarted());
    }
    holder->stop();
}

TEST(UDPHostTransportListeningTest, APortHeldByAnotherProgramIsTriedAgainUntilItIsFree) {
    EXPECT_EQ(UDPHostTransportListening::portInUseText(57890),
              "UDP 連接埠 57890 已被其他程式占用。請關閉占用它的程式，Druvel 會每隔幾秒自動再試一次。");
    auto holder = std::make_unique<PortHolder>();
    const std::uint16_t port = holder->port();
    auto listening = makeListening(std::chrono::milliseconds(200));
    ListeningLog told;
    listening->setListeningHandler(told.handler());
    EXPECT_THROW(listening->start(port, std::nullopt, {}), ListenUnavailableError);
    EXPECT_EQ(listening->listener(), nullptr);

    // Still held after several retries: nothing is told.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_TRUE(told.ports().empty());
    EXPECT_EQ(listening->listener(), nullptr);

    holder.reset();
    EXPECT_EQ(told.waitForOne(std::chrono::seconds(10)), std::vector<std::uint16_t>{port});
    ASSERT_NE(listening->listener(), nullptr);
    EXPECT_EQ(listening->listener()->boundPort(), port);
    const Readiness ready = awaitReadiness(*listening);
    EXPECT_EQ(ready.port, port);
    EXPECT_FALSE(ready.failure);
    // Told once: no retry runs once it listens.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(told.ports(), std::vector<std::uint16_t>{port});
    listening->stop();
}

TEST(UDPHostTransportListeningTest, StopEndsTheRetries) {
    auto holder = std::make_unique<PortHolder>();
    const std::uint16_t port = holder->port();
    auto listening = makeListening(std::chrono::milliseconds(100));
    ListeningLog told;
    listening->setListeningHandler(told.handler());
    EXPECT_THROW(listening->start(port, std::nullopt, {}), ListenUnavailableError);
    listening->stop();
    holder.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_TRUE(told.ports().empty());
    EXPECT_EQ(listening->listener(), nullptr);
    // The port is free for whoever comes next.
    PortHolder next;
    (void)next;
}

} // namespace
} // namespace druvel::root
