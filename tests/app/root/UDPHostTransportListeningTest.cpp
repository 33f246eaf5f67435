#include "app/root/UDPHostTransportListening.h"

#include "protocol/BinaryMessageCodec.h"
#include "protocol/BinaryVideoFrameMetadataCodec.h"
#include "security/InMemoryPairedPeerStore.h"
#include "security/NoiseHandshakeFactory.h"
#include "security/StaticKeyPair.h"
#include "transport/ListenerError.h"
#include "transport/RawMonotonicClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace druvel::root {
namespace {

std::shared_ptr<UDPHostTransportListening> makeListening() {
    auto listener = std::make_shared<transport::UDPTransportListener>(
        std::make_shared<security::NoiseHandshakeFactory>(security::StaticKeyPair::generate()),
        std::make_shared<security::InMemoryPairedPeerStore>(), std::make_shared<protocol::BinaryMessageCodec>(),
        std::make_shared<protocol::BinaryVideoFrameMetadataCodec>(), "Studio",
        transport::TransportConfiguration::defaultConfiguration, transport::NetworkServiceClass::interactiveVideo,
        std::make_shared<transport::SerialQueueTransportExecutor>("druvel.transport.test",
                                                                  std::make_shared<transport::RawMonotonicClock>()),
        nullptr);
    return std::make_shared<UDPHostTransportListening>(std::move(listener));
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

TEST(UDPHostTransportListeningTest, APortInUseAndASecondStartThrowTheListenersErrors) {
    auto holder = makeListening();
    holder->start(0, std::nullopt, {});
    const auto port = awaitReadiness(*holder).port;
    ASSERT_TRUE(port);

    auto second = makeListening();
    try {
        second->start(*port, std::nullopt, {});
        FAIL() << "bound a port already in use";
    } catch (const transport::ListenerError& error) {
        EXPECT_EQ(error.errorCase(), transport::ListenerError::Case::failed);
    }
    try {
        holder->start(0, std::nullopt, {});
        FAIL() << "started twice";
    } catch (const transport::ListenerError& error) {
        EXPECT_EQ(error, transport::ListenerError::alreadyStarted());
    }
    holder->stop();
}

} // namespace
} // namespace druvel::root
