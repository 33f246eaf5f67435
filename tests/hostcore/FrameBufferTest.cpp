#include "hostcore/FrameBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <thread>
#include <vector>

namespace druvel::hostcore {
namespace {

TEST(FrameBuffer, HoldsAnAlignedNV12Picture) {
    const auto pool = FramePool::make({1918, 1080}, 2);
    const auto frame = pool->acquire();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->size(), (protocol::PixelSize{1918, 1080}));
    EXPECT_EQ(frame->lumaStride(), 1920u);
    EXPECT_EQ(frame->chromaStride(), 1920u);
    EXPECT_EQ(frame->lumaPlane().size(), 1920u * 1080);
    EXPECT_EQ(frame->chromaPlane().size(), 1920u * 540);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(frame->lumaPlane().data()) % FrameBuffer::rowAlignment, 0u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(frame->chromaPlane().data()) % FrameBuffer::rowAlignment, 0u);

    frame->fillBlack();
    const auto luma = frame->lumaPlane();
    const auto chroma = frame->chromaPlane();
    EXPECT_TRUE(std::all_of(luma.begin(), luma.end(), [](std::uint8_t v) { return v == 16; }));
    EXPECT_TRUE(std::all_of(chroma.begin(), chroma.end(), [](std::uint8_t v) { return v == 128; }));
}

TEST(FrameBuffer, PoolLendsAtMostItsCapacityAndReusesStorage) {
    const auto pool = FramePool::make({64, 32}, 2);
    auto a = pool->acquire();
    auto b = pool->acquire();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(pool->acquire(), nullptr); // full: the caller drops its frame
    EXPECT_EQ(pool->outstanding(), 2u);

    // A copy of the reference shares the picture; only the last release returns it.
    auto shared = a;
    a.reset();
    EXPECT_EQ(pool->outstanding(), 2u);
    shared.reset();
    EXPECT_EQ(pool->outstanding(), 1u);

    for (int i = 0; i < 100; ++i) {
        auto frame = pool->acquire();
        ASSERT_TRUE(frame);
    }
    EXPECT_EQ(pool->allocated(), 2u);
}

TEST(FrameBuffer, ReleasedOnAnotherThreadOrAfterThePoolIsGoneConcurrent) {
    auto pool = FramePool::make({32, 32}, 1);
    auto frame = pool->acquire();
    std::thread encoder([f = std::move(frame)]() mutable { f.reset(); });
    encoder.join();
    EXPECT_EQ(pool->outstanding(), 0u);

    auto survivor = pool->acquire();
    pool.reset();
    survivor->fillBlack(); // the picture outlives its pool
    survivor.reset();
}

TEST(FrameBuffer, CaptureAndEncoderThreadsShareOnePoolConcurrent) {
    const auto pool = FramePool::make({64, 64}, 3);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&pool] {
            for (int i = 0; i < 2000; ++i) {
                if (auto frame = pool->acquire()) {
                    frame->lumaPlane()[0] = static_cast<std::uint8_t>(i);
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(pool->outstanding(), 0u);
    EXPECT_LE(pool->allocated(), 3u);
}

TEST(FrameBuffer, PoolRejectsSizesNV12CannotHold) {
    EXPECT_THROW(FramePool::make({1919, 1080}, 1), std::invalid_argument);
    EXPECT_THROW(FramePool::make({1920, 1081}, 1), std::invalid_argument);
    EXPECT_THROW(FramePool::make({0, 2}, 1), std::invalid_argument);
    EXPECT_THROW(FramePool::make({2, 2}, 0), std::invalid_argument);
}

} // namespace
} // namespace druvel::hostcore
