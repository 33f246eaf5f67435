#include "clipboard/ClipboardSyncSession.h"
#include "clipboard/DispatchClipboardScheduler.h"
#include "tests/clipboard/ClipboardTestSupport.h"
#include "tests/support/ManualExecutor.h"
#include "tests/support/ScriptedClipboardPasteboard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace druvel::clipboard {
namespace {

using protocol::ClipboardContentType;
using namespace test;

constexpr auto plainText = ClipboardContentType::plainText;
constexpr auto png = ClipboardContentType::png;

ClipboardSyncSession::Options hostOptions() { return {0.25, 0.05, ClipboardSyncConfiguration{}}; }
ClipboardSyncSession::Options withoutPolling() { return {std::nullopt, 0.05, ClipboardSyncConfiguration{}}; }

// One host session on virtual time. Everything it sends or reports, and every discard, lands in
// `trace`, in order.
struct SessionWorld {
    explicit SessionWorld(ClipboardSyncSession::Options options = hostOptions(), std::int64_t changeCount = 7) {
        pasteboard = std::make_shared<testsupport::ScriptedClipboardPasteboard>(changeCount);
        ClipboardTransportFeedback feedback{[this] { return backlog; },
                                            [this] {
                                                ++discards;
                                                trace.push_back(ClipboardSyncAction::discardUnsent());
                                                return std::int64_t{0};
                                            }};
        session = std::make_shared<ClipboardSyncSession>(
            ClipboardSyncRole::host, protocol::FeatureFlags{0x8C}, options, pasteboard, executor.clock(),
            std::make_shared<DispatchClipboardScheduler>(), queue, feedback,
            [this](const protocol::SessionMessage& message) { trace.push_back(sendAction(message)); },
            [this](const ClipboardSyncEvent& event) { trace.push_back(eventAction(event)); });
    }

    void start() {
        session->start();
        executor.runUntilIdle();
    }
    void receive(protocol::SessionMessage message) {
        session->receive(std::move(message));
        executor.runUntilIdle();
    }
    void advanceSeconds(double seconds) { executor.advance(static_cast<std::uint64_t>(std::llround(seconds * 1e6))); }
    // The trace so far, as text; clears it.
    std::string take() {
        std::string text = shape(trace);
        trace.clear();
        return text;
    }
    // Microseconds from now to the next timer, or -1 when none is armed.
    std::int64_t nextTimerIn() const {
        const auto next = executor.nextDeadline();
        return next ? static_cast<std::int64_t>(*next - executor.now()) : -1;
    }

    testsupport::ManualExecutor executor;
    std::shared_ptr<platform::SerialQueue> queue = executor.makeQueue("druvel.clipboard");
    std::shared_ptr<testsupport::ScriptedClipboardPasteboard> pasteboard;
    std::int64_t backlog = 0;
    int discards = 0;
    Actions trace;
    std::shared_ptr<ClipboardSyncSession> session;
};

TEST(ClipboardSyncSessionPolling, WhatIsThereAtStartIsNotOfferedTheNextChangeIs) {
    SessionWorld world(hostOptions(), 6);
    world.pasteboard->copy(ClipboardContent::fromText("old")); // change count 7
    world.start();
    world.advanceSeconds(0.5);
    EXPECT_EQ(world.take(), "");
    EXPECT_EQ(world.pasteboard->reads(), 0);

    world.pasteboard->copy(ClipboardContent::fromText("abc")); // 8
    world.advanceSeconds(0.25);
    EXPECT_EQ(world.take(), "offer#1[plainText:3] offered#1[plainText] 3 chunk#1 plainText 0(3) last delivered#1");
    EXPECT_EQ(world.pasteboard->reads(), 1);
    EXPECT_EQ(world.nextTimerIn(), 250'000); // the next poll
}

TEST(ClipboardSyncSessionPolling, OwnWriteIsNeverReadBackButALaterCopyIs) {
    SessionWorld world;
    world.start();
    world.receive(offerMessage(5, {plainText}, {3}));
    world.receive(chunkMessage(5, plainText, 0, true, textBytes("abc")));
    EXPECT_EQ(world.take(), "received#5[plainText] 3");
    ASSERT_EQ(world.pasteboard->written().size(), 1u);

    world.advanceSeconds(1.0);
    EXPECT_EQ(world.pasteboard->reads(), 0);
    EXPECT_EQ(world.take(), "");

    world.pasteboard->copy(ClipboardContent::fromText("xyz"));
    world.advanceSeconds(0.25);
    EXPECT_EQ(world.take(), "offer#1[plainText:3] offered#1[plainText] 3 chunk#1 plainText 0(3) last delivered#1");
}

TEST(ClipboardSyncSessionPolling, ConcealedContentIsReportedOncePerChange) {
    SessionWorld world;
    world.start();
    world.pasteboard->copy(ClipboardReadResult::concealed());
    world.advanceSeconds(1.0); // four polls of the same change count
    EXPECT_EQ(world.take(), "skippedConcealed");
    EXPECT_EQ(world.pasteboard->reads(), 1);

    world.pasteboard->copy(ClipboardReadResult::concealed());
    world.advanceSeconds(0.25);
    EXPECT_EQ(world.take(), "skippedConcealed");
}

TEST(ClipboardSyncSessionPolling, EmptyPasteboardAndRefusedWrite) {
    SessionWorld world;
    world.start();
    world.pasteboard->copy(ClipboardReadResult::empty());
    world.advanceSeconds(0.25);
    EXPECT_EQ(world.take(), "");

    world.pasteboard->refuseWrites(true);
    world.receive(offerMessage(2, {plainText}, {1}));
    world.receive(chunkMessage(2, plainText, 0, true, textBytes("a")));
    EXPECT_EQ(world.take(), "writeFailed#2");
}

TEST(ClipboardSyncSessionLifecycle, MessagesBeforeStartAreDropped) {
    SessionWorld world;
    world.receive(offerMessage(1, {plainText}, {1}));
    world.start();
    world.receive(chunkMessage(1, plainText, 0, true, textBytes("a")));
    EXPECT_EQ(world.take(), "");
    EXPECT_TRUE(world.pasteboard->written().empty());
}

TEST(ClipboardSyncSessionLifecycle, StopDiscardsOnceAndLaterCallsDoNothing) {
    SessionWorld world(withoutPolling());
    world.start();
    world.pasteboard->copy(contentOf({{png, patternBytes(1'000'000)}}));
    world.session->pollNow();
    world.receive(requestMessage(1, png));
    world.take();
    ASSERT_NE(world.nextTimerIn(), -1); // chunks are waiting

    world.session->stop();
    world.session->stop();
    world.executor.runUntilIdle();
    EXPECT_EQ(world.discards, 1);
    EXPECT_EQ(world.take(), "discardUnsent");
    EXPECT_EQ(world.nextTimerIn(), -1);

    world.receive(offerMessage(9, {plainText}, {1}));
    world.receive(chunkMessage(9, plainText, 0, true, textBytes("a")));
    world.session->start();
    world.pasteboard->copy(ClipboardContent::fromText("later"));
    world.session->pollNow();
    world.executor.advance(10'000'000);
    EXPECT_EQ(world.take(), "");
    EXPECT_TRUE(world.pasteboard->written().empty());
}

TEST(ClipboardSyncSessionLifecycle, StopWithoutAnOutgoingOfferDiscardsNothing) {
    SessionWorld world;
    world.start();
    world.session->stop();
    world.executor.runUntilIdle();
    EXPECT_EQ(world.discards, 0);
    EXPECT_EQ(world.nextTimerIn(), -1); // the poll is cancelled
}

TEST(ClipboardSyncSessionLifecycle, TimersOfADestroyedSessionRunHarmlessly) {
    SessionWorld world;
    world.start();
    world.session.reset();
    world.pasteboard->copy(ClipboardContent::fromText("abc"));
    world.advanceSeconds(1.0);
    EXPECT_EQ(world.take(), "");
}

// --- pacing ---

TEST(ClipboardSyncSessionPacing, BackpressureIntervalTable) {
    const auto options = hostOptions();
    struct Row {
        std::int64_t backlog;
        std::optional<double> drainRate;
        double interval;
    };
    const Row rows[] = {
        {0, std::nullopt, 0.005},         // nothing measured yet
        {100'000, std::nullopt, 0.005},   //
        {0, 1'000'000, 0.005},            // nothing queued
        {100'000, 1'000'000, 0.05},       // half the time to drain
        {1'000'000, 1'000'000, 0.1},      // cut to the longest interval
        {1'000, 1'000'000, 0.005},        // raised to the shortest
        {100'000, 0, 0.1},                // nothing drains
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.backlog) + " at " + std::to_string(row.drainRate.value_or(-1)));
        EXPECT_DOUBLE_EQ(ClipboardSyncSession::backpressureInterval(row.backlog, row.drainRate, options), row.interval);
    }
}

TEST(ClipboardSyncSessionPacing, DrainRateTable) {
    using Backlog = ClipboardSyncSession::Backlog;
    struct Row {
        std::optional<double> rate;
        std::optional<Backlog> last;
        std::int64_t backlog;
        double now;
        std::optional<double> expected;
    };
    const Row rows[] = {
        {std::nullopt, Backlog{10.0, 200'000}, 100'000, 10.1, 1'000'000},
        {500'000, Backlog{10.0, 200'000}, 100'000, 10.1, 750'000},
        {std::nullopt, Backlog{10.0, 200'000}, 0, 10.1, 2'000'000},
        {3'000'000, Backlog{10.0, 200'000}, 0, 10.1, 3'000'000},        // ran dry: never below the old rate
        {500'000, Backlog{10.0, 100'000}, 150'000, 10.1, 250'000},      // grew: the sample is 0
        {500'000, std::nullopt, 100'000, 10.1, 500'000},                // nothing measured at arming
        {500'000, Backlog{10.0, 200'000}, 100'000, 10.0005, 500'000},   // under a millisecond
        {500'000, Backlog{10.0, 0}, 0, 10.1, 500'000},                  // nothing was queued
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        const Row& row = rows[i];
        const auto rate = ClipboardSyncSession::updatedDrainRate(row.rate, row.last, row.backlog, row.now);
        ASSERT_EQ(rate.has_value(), row.expected.has_value());
        if (rate) {
            EXPECT_NEAR(*rate, *row.expected, 1e-3);
        }
    }
}

TEST(ClipboardSyncSessionPacing, WakeDeadlineTable) {
    const auto options = hostOptions();
    struct Row {
        const char* name;
        std::optional<double> stall;
        std::optional<std::int64_t> backlog;
        std::optional<double> rate;
        std::optional<double> deadline; // relative to now = 100
    };
    const Row rows[] = {
        {"idle", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"incoming, last message 29.99 s ago", 100.01, std::nullopt, std::nullopt, 0.05},
        {"incoming, stall far ahead", 120.0, std::nullopt, std::nullopt, 20.0},
        {"chunks waiting, paced", std::nullopt, 100'000, 1'000'000, 0.05},
        {"chunks waiting, stall sooner", 100.06, 1'000'000, 0, 0.06},
        {"chunks waiting, stall later", 130.0, 0, std::nullopt, 0.005},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto deadline = ClipboardSyncSession::wakeDeadlineFor(100.0, row.stall, row.backlog, row.rate, options);
        ASSERT_EQ(deadline.has_value(), row.deadline.has_value());
        if (deadline) {
            EXPECT_NEAR(*deadline - 100.0, *row.deadline, 1e-9);
        }
    }
}

TEST(ClipboardSyncSessionPacing, WakeUpsFollowTheMeasuredDrainRate) {
    SessionWorld world(withoutPolling());
    world.start();
    world.pasteboard->copy(contentOf({{png, patternBytes(2'000'000)}}));
    world.session->pollNow();
    world.executor.runUntilIdle();
    world.backlog = 200'000;
    world.receive(requestMessage(1, png));
    EXPECT_EQ(world.nextTimerIn(), 5'000); // no rate measured yet

    world.backlog = 195'000; // 5,000 bytes drained in 5 ms: 1,000,000 bytes per second
    world.take();
    world.advanceSeconds(0.005);
    EXPECT_NE(world.take().find("chunk#1 png"), std::string::npos);
    EXPECT_EQ(world.nextTimerIn(), 97'500); // 195,000 / (2 * 1,000,000)

    world.advanceSeconds(0.0975); // nothing drained: the smoothed rate halves, the wait grows to the cap
    EXPECT_EQ(world.nextTimerIn(), 100'000);
}

TEST(ClipboardSyncSessionPacing, ArmedWakeUpIsBroughtForwardNeverPushedBack) {
    SessionWorld world(withoutPolling());
    world.start();
    world.receive(offerMessage(3, {png}, {100}));
    EXPECT_EQ(world.take(), "request#3 png");
    EXPECT_EQ(world.nextTimerIn(), 30'000'000);

    world.advanceSeconds(1.0);
    world.receive(chunkMessage(3, png, 0, false, patternBytes(10))); // would be due at 31 s
    EXPECT_EQ(world.nextTimerIn(), 29'000'000);

    world.advanceSeconds(29.0); // the wake-up at 30 s finds 29 s of silence and re-arms
    EXPECT_EQ(world.take(), "");
    EXPECT_EQ(world.nextTimerIn(), 1'000'000);

    world.pasteboard->copy(contentOf({{png, patternBytes(1'000'000)}}));
    world.session->pollNow();
    world.receive(requestMessage(1, png)); // chunks waiting: brought forward
    EXPECT_EQ(world.nextTimerIn(), 5'000);
    EXPECT_EQ(world.executor.pendingCount(), 1u);
}

TEST(ClipboardSyncSessionPacing, StalledIncomingOfferIsGivenUp) {
    SessionWorld world(withoutPolling());
    world.start();
    world.receive(offerMessage(4, {plainText, png}, {3, 100}));
    world.receive(chunkMessage(4, plainText, 0, true, textBytes("abc")));
    world.take();
    world.advanceSeconds(29.99);
    EXPECT_EQ(world.take(), "");
    world.advanceSeconds(0.01);
    EXPECT_EQ(world.take(), "received#4[plainText] 3");
    EXPECT_EQ(world.nextTimerIn(), -1);
}

TEST(ClipboardSyncSessionScheduler, DelaysInMicroseconds) {
    EXPECT_EQ(DispatchClipboardScheduler::delayFromSeconds(0.005).count(), 5'000);
    EXPECT_EQ(DispatchClipboardScheduler::delayFromSeconds(-1).count(), 0);
    EXPECT_EQ(DispatchClipboardScheduler::delayFromSeconds(std::nan("")).count(), 0);
    EXPECT_EQ(DispatchClipboardScheduler::delayFromSeconds(1e300).count(), INT64_MAX);
}

} // namespace
} // namespace druvel::clipboard
