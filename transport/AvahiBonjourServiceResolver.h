#pragma once

#include "transport/BonjourServiceResolver.h"

#include <functional>
#include <memory>
#include <string>

namespace druvel::transport {

// Resolves DNS-SD service instances through avahi-client, on Avahi's own threaded poll. The poll and
// the client are made at the first resolution and remade after the daemon went away; without a
// daemon a resolution fails at once (logged).
class AvahiBonjourServiceResolver final : public BonjourServiceResolver {
public:
    using Log = std::function<void(const std::string& line)>;

    // `log` defaults to standard error.
    explicit AvahiBonjourServiceResolver(Log log = {});
    ~AvahiBonjourServiceResolver() override;

    AvahiBonjourServiceResolver(const AvahiBonjourServiceResolver&) = delete;
    AvahiBonjourServiceResolver& operator=(const AvahiBonjourServiceResolver&) = delete;

    std::unique_ptr<Resolution> resolve(const protocol::HostEndpoint::Bonjour& service, Completion completion) override;

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace druvel::transport
