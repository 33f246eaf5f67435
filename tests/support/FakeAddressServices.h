#pragma once

#include "app/addresses/HostAddressInterfaceListing.h"
#include "app/addresses/HostAddressPathMonitoring.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace druvel::testsupport {

// An interface listing that returns what the test set and counts its calls.
class FakeInterfaceListing final : public addresses::HostAddressInterfaceListing {
public:
    std::vector<addresses::HostAddressInterfaceEntry> entries;
    int calls = 0;

    std::vector<addresses::HostAddressInterfaceEntry> listInterfaceAddresses() override {
        ++calls;
        return entries;
    }
};

// A resolver answering from a table (hosts not in it answer nothing), recording every call.
class FakeReverseResolver final : public addresses::HostAddressReverseResolving {
public:
    std::map<std::string, std::string> answers;
    std::vector<std::string> calls;

    std::optional<std::string> reverseLookup(const std::string& address) override {
        calls.push_back(address);
        const auto answer = answers.find(address);
        if (answer == answers.end()) {
            return std::nullopt;
        }
        return answer->second;
    }
};

// A path monitor the test fires by hand.
class FakePathMonitor final : public addresses::HostAddressPathMonitoring {
public:
    std::function<void()> onChange;
    platform::SerialQueue* queue = nullptr;
    int stops = 0;

    void start(platform::SerialQueue& target, std::function<void()> handler) override {
        queue = &target;
        onChange = std::move(handler);
    }
    void stop() override { ++stops; }

    // Delivers a change on the monitor's queue.
    void change() {
        queue->post(onChange);
    }
};

} // namespace druvel::testsupport
