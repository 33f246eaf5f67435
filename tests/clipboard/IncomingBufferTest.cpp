// A peer's offer announces sizes up to the limits (20 MiB for an image) before sending a byte. The
// receiver must not allocate for the announced size up front, or a peer could make it hold 20 MiB
// per offer without sending anything: buffers grow with the chunks that actually arrive.
//
// This file replaces the global allocation functions of the test binary to see the largest single
// allocation made while a watch is active on the current thread.

#include "clipboard/ClipboardSyncEngine.h"
#include "tests/clipboard/ClipboardTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <new>

namespace {

thread_local bool watching = false;
thread_local std::size_t largestAllocation = 0;

void* allocate(std::size_t size) {
    if (watching) {
        largestAllocation = std::max(largestAllocation, size);
    }
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }

namespace druvel::clipboard {
namespace {

using protocol::ClipboardContentType;
using namespace test;

// The largest single allocation made on this thread while it lives.
class AllocationWatch {
public:
    AllocationWatch() {
        largestAllocation = 0;
        watching = true;
    }
    ~AllocationWatch() { watching = false; }
    std::size_t largest() const { return largestAllocation; }
};

TEST(ClipboardIncomingBuffer, GrowsWithTheChunksReceivedNotTheAnnouncedSize) {
    ClipboardSyncEngine engine(ClipboardSyncRole::host, protocol::FeatureFlags(0x8C), {});
    const protocol::SessionMessage offer =
        offerMessage(1, {ClipboardContentType::png, ClipboardContentType::html}, {20'971'520, 4'194'304});
    const protocol::SessionMessage firstChunk =
        chunkMessage(1, ClipboardContentType::png, 0, false, patternBytes(16'384));
    const protocol::SessionMessage secondChunk =
        chunkMessage(1, ClipboardContentType::png, 1, false, patternBytes(16'384, 1));

    {
        AllocationWatch watch;
        EXPECT_EQ(shape(engine.handle(offer, 0, 0)), "request#1 html request#1 png");
        EXPECT_LT(watch.largest(), 4'096u) << "the offer alone reserved room for its data";
    }
    {
        AllocationWatch watch;
        EXPECT_EQ(engine.handle(firstChunk, 0, 0), Actions{});
        EXPECT_EQ(engine.handle(secondChunk, 0, 0), Actions{});
        EXPECT_LE(watch.largest(), 2u * 32'768u) << "a buffer grew far beyond the bytes received";
    }
    EXPECT_TRUE(engine.isReceiving());
}

} // namespace
} // namespace druvel::clipboard
