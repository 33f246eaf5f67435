#include "app/media/ConversionWorkers.h"

#include "app/media/AllowedProcessors.h"

#include <algorithm>

namespace druvel::media {

ConversionWorkers::ConversionWorkers(std::size_t threads) {
    const std::size_t wanted = std::clamp<std::size_t>(threads == 0 ? std::size_t{allowedProcessors()} : threads, 1, maxThreads);
    for (std::size_t i = 1; i < wanted; ++i) {
        helpers_.emplace_back([this] { work(); });
    }
}

ConversionWorkers::~ConversionWorkers() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& helper : helpers_) {
        helper.join();
    }
}

void ConversionWorkers::drain(std::unique_lock<std::mutex>& lock) {
    while (job_ && next_ < count_) {
        const std::size_t index = next_++;
        const auto* job = job_;
        ++running_;
        lock.unlock();
        (*job)(index);
        lock.lock();
        --running_;
    }
}

void ConversionWorkers::work() {
    std::unique_lock lock(mutex_);
    std::uint64_t seen = 0;
    while (true) {
        wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
        if (stopping_) {
            return;
        }
        seen = generation_;
        drain(lock);
        if (running_ == 0) {
            done_.notify_all();
        }
    }
}

void ConversionWorkers::run(std::size_t count, const std::function<void(std::size_t)>& job) {
    if (helpers_.empty() || count <= 1) {
        for (std::size_t i = 0; i < count; ++i) {
            job(i);
        }
        return;
    }
    std::unique_lock lock(mutex_);
    job_ = &job;
    next_ = 0;
    count_ = count;
    ++generation_;
    wake_.notify_all();
    drain(lock);
    done_.wait(lock, [&] { return next_ >= count_ && running_ == 0; });
    job_ = nullptr;
}

}  // namespace druvel::media
