#pragma once

// A DNS-SD resolver the test answers: it records each request and either answers at once with the
// addresses set for the instance name, or keeps the request until answer() is called. A request whose
// handle was destroyed counts as cancelled and is never answered.

#include "transport/BonjourServiceResolver.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace druvel::testsupport {

class FakeBonjourServiceResolver final : public transport::BonjourServiceResolver {
public:
    // Instances answered inside resolve(): name → addresses (an empty list is a failed resolution).
    void answerAtOnce(const std::string& name, std::vector<asio::ip::udp::endpoint> addresses) {
        std::lock_guard guard(lock_);
        immediate_[name] = std::move(addresses);
    }

    std::unique_ptr<Resolution> resolve(const protocol::HostEndpoint::Bonjour& service,
                                        Completion completion) override {
        auto request = std::make_shared<Request>();
        request->service = service;
        std::optional<std::vector<asio::ip::udp::endpoint>> now;
        {
            std::lock_guard guard(lock_);
            requests_.push_back(request);
            if (auto found = immediate_.find(service.name); found != immediate_.end()) {
                now = found->second;
            } else {
                request->completion = std::move(completion);
            }
        }
        if (now) {
            completion(std::move(*now));
        }
        return std::make_unique<Handle>(request);
    }

    std::size_t requestCount() const {
        std::lock_guard guard(lock_);
        return requests_.size();
    }
    protocol::HostEndpoint::Bonjour service(std::size_t index) const {
        std::lock_guard guard(lock_);
        return requests_.at(index)->service;
    }
    bool cancelled(std::size_t index) const {
        std::lock_guard guard(lock_);
        return requests_.at(index)->cancelled;
    }
    // Answers a held request, as the daemon would even after a cancel raced with it.
    void answer(std::size_t index, std::vector<asio::ip::udp::endpoint> addresses) {
        Completion completion;
        {
            std::lock_guard guard(lock_);
            completion = std::move(requests_.at(index)->completion);
            requests_.at(index)->completion = {};
        }
        if (completion) {
            completion(std::move(addresses));
        }
    }

private:
    struct Request {
        protocol::HostEndpoint::Bonjour service;
        Completion completion;
        std::atomic<bool> cancelled = false;
    };
    class Handle final : public Resolution {
    public:
        explicit Handle(std::shared_ptr<Request> request) : request_(std::move(request)) {}
        ~Handle() override { request_->cancelled = true; }

    private:
        std::shared_ptr<Request> request_;
    };

    mutable std::mutex lock_;
    std::map<std::string, std::vector<asio::ip::udp::endpoint>> immediate_;
    std::vector<std::shared_ptr<Request>> requests_;
};

} // namespace druvel::testsupport
