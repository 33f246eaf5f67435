#include "transport/RTTEstimator.h"

#include <algorithm>

namespace druvel::transport {

void RTTEstimator::update(std::uint64_t sample, std::uint64_t ackDelay) {
    if (sample == 0) {
        sample = 1;
    }
    minimum = std::min(minimum, sample);
    // sample >= minimum + ackDelay, written so that a huge ack delay cannot wrap the sum.
    if (sample - minimum >= ackDelay) {
        sample -= ackDelay;
    }
    if (smoothed == 0) {
        smoothed = sample;
        variance = sample / 2;
    } else {
        // Weighted means in 128 bits: the results fit in 64 bits, the intermediate sums may not.
        using Wide = unsigned __int128;
        const std::uint64_t deviation = smoothed > sample ? smoothed - sample : sample - smoothed;
        variance = static_cast<std::uint64_t>((Wide{3} * variance + deviation) / 4);
        smoothed = static_cast<std::uint64_t>((Wide{7} * smoothed + sample) / 8);
    }
    latest = sample;
}

} // namespace druvel::transport
