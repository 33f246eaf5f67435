#pragma once

// Counts the bytes a decoder allocates, so that a fuzz target can check that a decoder never
// allocates more than its input can justify (a forged count or length must not buy memory).
// Relies on the sanitizer allocator's hooks, which every fuzz build has.

#include <sanitizer/allocator_interface.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace druvel::fuzzing {

class AllocationBudget {
public:
    // Starts counting; the hooks are installed once per process.
    AllocationBudget() {
        static const bool installed = [] {
            __sanitizer_install_malloc_and_free_hooks(&onMalloc, &onFree);
            return true;
        }();
        (void)installed;
        allocated() = 0;
        counting() = true;
    }

    ~AllocationBudget() { counting() = false; }

    AllocationBudget(const AllocationBudget&) = delete;
    AllocationBudget& operator=(const AllocationBudget&) = delete;

    // Aborts when more than `limit` bytes were allocated since construction.
    void check(std::size_t limit, const char* what) const {
        if (allocated() > limit) {
            std::fprintf(stderr, "%s allocated %zu bytes, more than the %zu its input justifies\n", what,
                         allocated(), limit);
            std::abort();
        }
    }

private:
    static bool& counting() {
        static bool value = false;
        return value;
    }
    static std::size_t& allocated() {
        static std::size_t value = 0;
        return value;
    }
    static void onMalloc(const volatile void*, std::size_t size) {
        if (counting()) {
            allocated() += size;
        }
    }
    static void onFree(const volatile void*) {}
};

} // namespace druvel::fuzzing
