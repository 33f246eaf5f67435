#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace druvel::media {

// A few threads that share one large conversion with the thread that asks for it: run() hands out
// the indices of its jobs (bands of rows, say) to whoever is free, the caller included, and returns
// once every job is done. The number of threads is bounded by the processors this process may run
// on (its affinity mask), so a process confined to a few cores never starts more threads than it
// has cores. Jobs of one run() must not write the same memory.
class ConversionWorkers {
public:
    // At most this many threads take part in a run, the caller included.
    static constexpr std::size_t maxThreads = 4;
    // Pixels below which sharing work out costs more in wake-ups than it saves (about a megapixel).
    static constexpr std::int64_t minimumSharedPixels = 1 << 20;

    // `threads`: the threads taking part, the caller included (0: allowedProcessors(), at most
    // maxThreads). One means the caller does everything.
    explicit ConversionWorkers(std::size_t threads = 0);
    ~ConversionWorkers();
    ConversionWorkers(const ConversionWorkers&) = delete;
    ConversionWorkers& operator=(const ConversionWorkers&) = delete;

    std::size_t threads() const { return helpers_.size() + 1; }

    // Runs job(0) … job(count - 1) and returns when all have returned.
    void run(std::size_t count, const std::function<void(std::size_t)>& job);

private:
    void work();
    // Takes and runs jobs of the current run until none is left.
    void drain(std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    std::condition_variable wake_, done_;
    const std::function<void(std::size_t)>* job_ = nullptr;
    std::size_t next_ = 0, count_ = 0, running_ = 0;
    std::uint64_t generation_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> helpers_;
};

}  // namespace druvel::media
