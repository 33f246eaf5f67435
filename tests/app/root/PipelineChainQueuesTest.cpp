#include "app/root/PipelineChainQueues.h"

#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <future>

namespace druvel::root {
namespace {

TEST(PipelineChainQueuesTest, DrainWaitsForQueuedWorkAndGivesUpOnAStuckChain) {
    PipelineChainQueues chains;
    auto idle = chains.make("druvel.pipeline.idle");
    auto busy = chains.make("druvel.pipeline.busy");
    EXPECT_EQ(chains.liveCount(), 2u);

    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> ranAfter{false};
    busy->post([released] { released.wait(); });
    busy->post([&ranAfter] { ranAfter = true; });

    // The busy chain cannot get past its first job: the wait ends unsuccessfully.
    EXPECT_FALSE(chains.drain(std::chrono::milliseconds(50)));
    EXPECT_FALSE(ranAfter.load());

    release.set_value();
    EXPECT_TRUE(chains.drain(std::chrono::seconds(30)));
    EXPECT_TRUE(ranAfter.load());
}

TEST(PipelineChainQueuesTest, ChainsAlreadyGoneAreNotWaitedFor) {
    PipelineChainQueues chains;
    chains.make("druvel.pipeline.gone");
    EXPECT_EQ(chains.liveCount(), 0u);
    EXPECT_TRUE(chains.drain(std::chrono::seconds(30)));
}

} // namespace
} // namespace druvel::root
