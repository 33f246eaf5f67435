#pragma once

namespace druvel::media {

// The processors this process may run on: its affinity mask, as `taskset` or a container sets it
// (the machine's count when the mask cannot be read); at least one.
unsigned allowedProcessors();

} // namespace druvel::media
