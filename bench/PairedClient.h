#pragma once

// A client identity paired with the host under test over loopback, for the benchmarks that then
// connect test clients of their own with it.

#include "protocol/HostEndpoint.h"
#include "protocol/StaticPublicKey.h"
#include "security/StaticKeyPair.h"
#include "tests/client/TestClient.h"
#include "tests/e2e/HostUnderTest.h"

#include <chrono>
#include <string>

namespace druvel::bench {

struct PairedClient {
    security::StaticKeyPair identity = security::StaticKeyPair::generate();
    protocol::HostEndpoint endpoint;
    protocol::StaticPublicKey hostKey;

    // Pairs as a user would and says goodbye; false when the pairing did not go through (each wait
    // bounded by `bound`).
    bool pair(e2e::HostUnderTest& host, std::chrono::milliseconds bound) {
        testclient::TestClient client(identity);
        const std::string failure = host.pairClient(
            [&](std::uint16_t port, security::PairingCode code) {
                endpoint = protocol::HostEndpoint::hostPort("127.0.0.1", port);
                hostKey = client.pair(endpoint, code, bound).publicKey;
            },
            bound);
        if (!failure.empty()) {
            return false;
        }
        client.sendGoodbye();
        client.waitUntil([](const auto& e) { return testclient::closeReasonIn(e).has_value(); }, bound);
        return true;
    }
};

} // namespace druvel::bench
