#pragma once

#include "protocol/ValueHash.h"
#include "transport/HashCombine.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace druvel::hostcore {

// The controller's constants. Times are seconds.
struct HostSessionTuning {
    // UDP port the listener binds and the service advertisement names.
    std::uint16_t port = 57890;
    // Lifetime of an opened pairing window.
    double pairingWindowSeconds = 120;
    // Time an unpaired connection has to finish the pairing exchange.
    double pairingProtocolTimeoutSeconds = 60;
    // Time the person at the host has to approve a pairing.
    double approvalTimeoutSeconds = 60;
    // Delay between a final pairing message and closing the connection.
    double closeAfterResultSeconds = 1;
    // Quiet time after a display reconfiguration before it is handled.
    double displayChangeDebounceSeconds = 0.3;
    // Delays of the pipeline start retries, one per retry.
    std::vector<double> pipelineRetryDelaysSeconds = {1, 2, 4};
    // Lockout length assumed when the code issuer cannot report its remaining lockout.
    double fallbackLockoutSeconds = 300;
    // Time an authenticated connection has to send Hello.
    double helloTimeoutSeconds = 5;

    bool operator==(const HostSessionTuning&) const = default;
};

} // namespace druvel::hostcore

template <>
struct std::hash<druvel::hostcore::HostSessionTuning> {
    std::size_t operator()(const druvel::hostcore::HostSessionTuning& t) const noexcept {
        using druvel::protocol::hashDouble;
        using druvel::transport::hashCombine;
        std::size_t seed = std::hash<std::uint16_t>{}(t.port);
        for (double value : {t.pairingWindowSeconds, t.pairingProtocolTimeoutSeconds,
                             t.approvalTimeoutSeconds, t.closeAfterResultSeconds,
                             t.displayChangeDebounceSeconds}) {
            hashCombine(seed, hashDouble(value));
        }
        for (double delay : t.pipelineRetryDelaysSeconds) {
            hashCombine(seed, hashDouble(delay));
        }
        hashCombine(seed, hashDouble(t.fallbackLockoutSeconds));
        hashCombine(seed, hashDouble(t.helloTimeoutSeconds));
        return seed;
    }
};
