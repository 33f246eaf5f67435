// The memory of answered ephemeral keys: what it knows, what it forgets first, and what it ignores.

#include "transport/EphemeralKeyMemory.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace druvel::transport {
namespace {

// A first message's Noise bytes whose ephemeral key is 32 bytes of `fill`, followed by `tail`.
Bytes message(std::uint8_t fill, std::uint8_t tail = 0) {
    Bytes bytes(EphemeralKeyMemory::keyLength, fill);
    bytes.insert(bytes.end(), 64, tail);
    return bytes;
}

TEST(EphemeralKeyMemoryTest, KnowsTheKeyWhateverFollowsItAndForgetsTheOldestAtCapacity) {
    EphemeralKeyMemory memory(3);
    for (const std::uint8_t key : {1, 2, 3}) {
        memory.remember(message(key));
    }
    // The same key opening another message (another sender index, another payload) is known.
    EXPECT_TRUE(memory.contains(message(1, 0xAA)));
    // Remembering a known key again takes no place.
    memory.remember(message(2, 0xBB));
    EXPECT_EQ(memory.size(), 3u);

    memory.remember(message(4));
    EXPECT_FALSE(memory.contains(message(1)));
    for (const std::uint8_t key : {2, 3, 4}) {
        EXPECT_TRUE(memory.contains(message(key))) << int{key};
    }
    EXPECT_EQ(memory.size(), 3u);
    EXPECT_FALSE(memory.contains(message(5)));

    // Too short to hold a key: never known, never remembered.
    const Bytes shortMessage(EphemeralKeyMemory::keyLength - 1, 2);
    memory.remember(shortMessage);
    EXPECT_FALSE(memory.contains(shortMessage));
    EXPECT_EQ(memory.size(), 3u);
}

} // namespace
} // namespace druvel::transport
