#include "app/media/AllowedProcessors.h"

#include <algorithm>
#include <thread>

#include <sched.h>

namespace druvel::media {

unsigned allowedProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&set));
    }
    return std::max(std::thread::hardware_concurrency(), 1u);
}

} // namespace druvel::media
