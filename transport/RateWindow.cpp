#include "transport/RateWindow.h"

#include "platform/Saturating.h"

#include <algorithm>

namespace druvel::transport {

RateWindow::RateWindow(std::uint64_t window, std::uint64_t bucket)
    : window(window), bucket(std::max<std::uint64_t>(bucket, 1)) {}

void RateWindow::add(std::uint64_t now, double amount) {
    const std::uint64_t width = std::max<std::uint64_t>(bucket, 1);
    const std::uint64_t start = now - now % width;
    if (!buckets.empty() && buckets.back().start == start) {
        buckets.back().sum += amount;
    } else {
        buckets.push_back({start, amount});
    }
    prune(now);
}

void RateWindow::prune(std::uint64_t now) {
    const std::uint64_t cutoff = now < window ? 0 : now - window;
    const std::uint64_t width = std::max<std::uint64_t>(bucket, 1);
    while (!buckets.empty() && platform::saturatingAdd(buckets.front().start, width) <= cutoff) {
        buckets.pop_front();
    }
}

double RateWindow::total() const {
    double sum = 0;
    for (const Bucket& entry : buckets) {
        sum += entry.sum;
    }
    return sum;
}

double RateWindow::ratePerSecond() const {
    if (window == 0) {
        return 0;
    }
    return total() / (static_cast<double>(window) / 1000000.0);
}

} // namespace druvel::transport
