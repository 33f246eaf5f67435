// Memory of typed text waiting for injection under a flood: a peer sends texts faster than the
// desktop takes them (here the injector's queue is held by a stand-in for a slow server until the
// whole flood has been offered). "retained" is the heap in use (mallinfo2) grown by the flood
// while it waits; the raw baseline, "offered", is the flood's own text bytes measured in the same
// run. retained/offered near or above 1 means the whole flood is kept.
#include "app/input/CGEventInputInjector.h"
#include "platform/AsioSerialQueue.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <condition_variable>
#include <mutex>
#include <string>

namespace {

using namespace druvel;

// Takes every event and keeps none.
class DiscardingBackend final : public input::EventPosterBackend {
public:
    void deliver(const input::SyntheticEvent&) override {}
    std::optional<protocol::DisplayPoint> currentPointerLocation() override { return protocol::DisplayPoint{0, 0}; }
};

class Gate {
public:
    void wait() {
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [this] { return open_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

std::size_t heapInUse() {
    malloc_trim(0);
    return mallinfo2().uordblks;
}

void TextFlood(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const auto size = static_cast<std::size_t>(state.range(1));
    const std::string text(size, 'a');
    double retained = 0;
    for (auto _ : state) {
        auto queue = std::make_shared<platform::AsioSerialQueue>(input::CGEventInputInjector::queueLabel);
        input::InputInjectionEngine::Dependencies deps;
        deps.poster = std::make_shared<input::HIDEventPoster>(std::make_shared<DiscardingBackend>());
        deps.now = [] { return std::uint64_t{0}; };
        deps.consoleLog = [](const std::string&) {};
        {
            input::CGEventInputInjector injector(std::move(deps), queue, nullptr);
            Gate gate;
            queue->post([&gate] { gate.wait(); }); // the desktop is busy while the flood arrives
            const std::size_t before = heapInUse();
            for (std::size_t i = 0; i < count; ++i) {
                injector.inject(protocol::TextInput{protocol::InputSequence{static_cast<std::uint32_t>(i + 1)}, text, {}});
            }
            retained = static_cast<double>(heapInUse() - before);
            gate.open();
            queue->runSync([] {});
        }
    }
    const double offered = static_cast<double>(count * size);
    state.counters["offered_MiB"] = offered / (1024.0 * 1024.0);
    state.counters["retained_MiB"] = retained / (1024.0 * 1024.0);
    state.counters["retained/offered"] = retained / offered;
}
// 1 KiB texts (a paragraph each) and 64 KiB texts (the largest a message carries).
BENCHMARK(TextFlood)->Args({200'000, 1024})->Args({4'000, 65'536})->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
