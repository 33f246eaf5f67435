#include "platform/Sodium.h"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>

namespace druvel::platform {

void ensureSodium() {
    // A function-local static is initialised exactly once, even when first reached from several
    // threads at a time; the others wait for it.
    static const bool ready = [] {
        if (sodium_init() < 0) {
            std::fputs("druvel: libsodium could not be initialised (no usable random source?); stopping\n", stderr);
            std::abort();
        }
        return true;
    }();
    (void)ready;
}

} // namespace druvel::platform
