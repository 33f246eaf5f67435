#include "platform/SerialQueue.h"

#include <cstdio>
#include <cstdlib>

namespace druvel::platform {

void queueConfinementViolated(std::string_view label, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: called outside its queue \"%.*s\"\n", file, line, static_cast<int>(label.size()),
                 label.data());
    std::abort();
}

} // namespace druvel::platform
