#include "app/clipboard/ClipboardHostSync.h"
#include "app/clipboard/HostClipboardEventText.h"
#include "app/clipboard/HostClipboardService.h"
#include "clipboard/DispatchClipboardScheduler.h"
#include "tests/clipboard/ClipboardTestSupport.h"
#include "tests/support/ManualExecutor.h"
#include "tests/support/RecordingInputInjector.h"
#include "tests/support/ScriptedClipboardPasteboard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace druvel::appclipboard {
namespace {

using clipboard::ClipboardContent;
using clipboard::ClipboardReadResult;
using protocol::ClipboardContentType;
using protocol::FeatureFlags;
using namespace clipboard::test;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr auto plainText = ClipboardContentType::plainText;
constexpr auto png = ClipboardContentType::png;

// A message in short form: "offer#1[png:2000]", "request#1 png", "chunk#1 plainText 0(3) last".
std::string messageShape(const protocol::SessionMessage& message) {
    if (const auto* m = std::get_if<protocol::ClipboardOffer>(&message)) {
        std::string text = "offer#" + std::to_string(m->offerID) + "[";
        for (std::size_t i = 0; i < m->types.size(); ++i) {
            text += (i ? "," : "") + std::string(protocol::caseName(m->types[i])) + ":" + std::to_string(m->sizes[i]);
        }
        return text + "]" + (m->pasteOnReceipt ? " paste" : "");
    }
    if (const auto* m = std::get_if<protocol::ClipboardRequest>(&message)) {
        return "request#" + std::to_string(m->offerID) + " " + std::string(protocol::caseName(m->type));
    }
    if (const auto* m = std::get_if<protocol::ClipboardChunk>(&message)) {
        return "chunk#" + std::to_string(m->offerID) + " " + std::string(protocol::caseName(m->type)) + " " +
               std::to_string(m->index) + "(" + std::to_string(m->data.size()) + ")" + (m->isLast ? " last" : "");
    }
    return "message";
}

// The service on virtual time, with one session's links recorded: what was sent, the event-log
// lines, the discards.
struct ServiceWorld {
    ServiceWorld() {
        service = std::make_shared<HostClipboardService>(
            [this] {
                ++pasteboardsMade;
                return pasteboard;
            },
            std::make_shared<clipboard::DispatchClipboardScheduler>(), executor.clock(), HostClipboardService::hostOptions(),
            injector, [this](std::string label) {
                queueLabels.push_back(label);
                return executor.makeQueue(label);
            });
    }

    std::shared_ptr<hostcore::ClipboardSyncing> startSync(FeatureFlags features = FeatureFlags{0x8C}) {
        auto sync = makeAndStartSync(features);
        executor.runUntilIdle();
        return sync;
    }
    // Made and started as the controller does it, the sync's queue not run yet.
    std::shared_ptr<hostcore::ClipboardSyncing> makeAndStartSync(FeatureFlags features) {
        hostcore::ClipboardSessionLinks links;
        links.unsentByteCount = [] { return std::uint64_t{0}; };
        links.discardUnsent = [this] { ++discards; };
        links.send = [this](const protocol::SessionMessage& message) { sent.push_back(message); };
        links.recordEvent = [this](std::string text) { lines.push_back(std::move(text)); };
        auto sync = service->makeSync(features, std::move(links));
        sync->start();
        return sync;
    }
    void advanceSeconds(double seconds) { executor.advance(static_cast<std::uint64_t>(seconds * 1e6)); }
    std::vector<std::string> sentShapes() const {
        std::vector<std::string> shapes;
        for (const auto& message : sent) {
            shapes.push_back(messageShape(message));
        }
        return shapes;
    }

    testsupport::ManualExecutor executor;
    std::shared_ptr<testsupport::ScriptedClipboardPasteboard> pasteboard =
        std::make_shared<testsupport::ScriptedClipboardPasteboard>(1);
    std::shared_ptr<testsupport::RecordingInputInjector> injector = std::make_shared<testsupport::RecordingInputInjector>();
    std::shared_ptr<HostClipboardService> service;
    int pasteboardsMade = 0;
    std::vector<std::string> queueLabels;
    std::vector<protocol::SessionMessage> sent;
    std::vector<std::string> lines;
    int discards = 0;
};

TEST(HostClipboardService, WithoutClipboardFeaturesTheSyncStaysInert) {
    ServiceWorld world;
    auto sync = world.startSync(FeatureFlags{0x73});
    world.pasteboard->copy(ClipboardContent::fromText("abc"));
    sync->receive(offerMessage(1, {plainText}, {1}, true));
    sync->receive(chunkMessage(1, plainText, 0, true, textBytes("a")));
    world.advanceSeconds(1.0);
    sync->stop();
    world.executor.runUntilIdle();

    EXPECT_EQ(world.pasteboardsMade, 0);
    EXPECT_THAT(world.queueLabels, IsEmpty());
    EXPECT_THAT(world.sent, IsEmpty());
    EXPECT_THAT(world.lines, IsEmpty());
    EXPECT_THAT(world.injector->injected(), IsEmpty());
    EXPECT_EQ(world.executor.pendingCount(), 0u);
}

TEST(HostClipboardService, EachSyncGetsItsOwnQueueAndPasteboard) {
    ServiceWorld world;
    auto first = world.startSync();
    first->stop();
    auto second = world.startSync();
    EXPECT_EQ(world.pasteboardsMade, 2);
    EXPECT_THAT(world.queueLabels, ElementsAre("druvel.clipboard", "druvel.clipboard"));
}

TEST(HostClipboardService, CopiedTextIsOfferedAndLoggedWhatWasThereAtStartIsNot) {
    ServiceWorld world;
    world.pasteboard->copy(ClipboardContent::fromText("before"));
    auto sync = world.startSync();
    world.advanceSeconds(0.5);
    EXPECT_THAT(world.sent, IsEmpty());

    world.pasteboard->copy(ClipboardContent::fromText("abc"));
    world.advanceSeconds(0.25);
    EXPECT_THAT(world.sentShapes(), ElementsAre("offer#1[plainText:3]", "chunk#1 plainText 0(3) last"));
    EXPECT_THAT(world.lines, ElementsAre("剪貼簿已傳到 iPhone（文字，3 bytes）"));
}

// The controller starts the sync before it announces the connection; the sync's queue may get to
// the start much later. What is copied in between was copied after the start and is offered.
TEST(HostClipboardService, TextCopiedBeforeTheSyncsQueueRunsItsStartIsOffered) {
    ServiceWorld world;
    world.pasteboard->copy(ClipboardContent::fromText("before"));
    auto sync = world.makeAndStartSync(FeatureFlags{0x8C});
    world.pasteboard->copy(ClipboardContent::fromText("abc"));
    world.executor.runUntilIdle();
    world.advanceSeconds(0.25);
    EXPECT_THAT(world.sentShapes(), ElementsAre("offer#1[plainText:3]", "chunk#1 plainText 0(3) last"));
}

TEST(HostClipboardService, ImageOnlyClientGetsNoTextOffersAndIsAskedForNoText) {
    ServiceWorld world;
    auto sync = world.startSync(FeatureFlags{0x8});
    world.pasteboard->copy(contentOf({{plainText, textBytes("abc")}, {png, patternBytes(2'000)}}));
    world.advanceSeconds(0.25);
    EXPECT_THAT(world.sentShapes(), ElementsAre("offer#1[png:2000]"));
    EXPECT_THAT(world.lines, ElementsAre("剪貼簿已傳到 iPhone（圖片，2 KB）"));

    world.sent.clear();
    world.lines.clear();
    sync->receive(offerMessage(4, {plainText}, {3}));
    world.executor.runUntilIdle();
    EXPECT_THAT(world.sent, IsEmpty());
    EXPECT_THAT(world.lines, ElementsAre("iPhone 的剪貼簿內容過大（3 bytes），未接收"));
}

TEST(HostClipboardService, PasteOnReceiptInjectsCommandVWithTheInjectorsSequence) {
    ServiceWorld world;
    world.injector->setLastApplied(protocol::InputSequence{41});
    auto sync = world.startSync();
    sync->receive(offerMessage(7, {plainText}, {3}, true));
    sync->receive(chunkMessage(7, plainText, 0, true, textBytes("abc")));
    world.executor.runUntilIdle();

    ASSERT_EQ(world.pasteboard->written().size(), 1u);
    EXPECT_EQ(world.pasteboard->written()[0], ClipboardContent::fromText("abc"));
    struct Key {
        std::uint16_t code;
        bool isDown;
        std::uint16_t modifiers;
    };
    const Key expected[] = {{0x37, true, 0x8}, {9, true, 0x8}, {9, false, 0x8}, {0x37, false, 0}};
    const auto injected = world.injector->injected();
    ASSERT_EQ(injected.size(), std::size(expected));
    for (std::size_t i = 0; i < injected.size(); ++i) {
        SCOPED_TRACE("key " + std::to_string(i));
        const auto* key = std::get_if<protocol::KeyEvent>(&injected[i]);
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(key->sequence.rawValue, 41u);
        EXPECT_EQ(key->keyCode.rawValue, expected[i].code);
        EXPECT_EQ(key->isDown, expected[i].isDown);
        EXPECT_FALSE(key->isRepeat);
        EXPECT_EQ(key->modifiers.rawValue, expected[i].modifiers);
        EXPECT_EQ(key->clientTime.rawValue, 0u);
    }
    EXPECT_THAT(world.lines, ElementsAre("已貼上 iPhone 傳來的內容（文字，3 bytes）"));

    // Without the flag the content is only written.
    sync->receive(offerMessage(8, {plainText}, {2}));
    sync->receive(chunkMessage(8, plainText, 0, true, textBytes("de")));
    world.executor.runUntilIdle();
    EXPECT_EQ(world.injector->injected().size(), 4u);
    EXPECT_EQ(world.lines.back(), "已收到 iPhone 的剪貼簿（文字，2 bytes）");
}

TEST(HostClipboardService, ThirtyMegabyteImageIsOfferedThenReportedTooLargeAndNeverChunked) {
    ServiceWorld world;
    auto sync = world.startSync();
    world.pasteboard->copy(contentOf({{png, patternBytes(30'000'000)}}));
    world.advanceSeconds(0.25);
    sync->receive(requestMessage(1, png));
    world.advanceSeconds(1.0);

    EXPECT_THAT(world.lines, ElementsAre("剪貼簿已傳到 iPhone（圖片，30 MB）", "剪貼簿內容過大（30 MB），未傳到 iPhone"));
    EXPECT_THAT(world.sentShapes(), ElementsAre("offer#1[png:30000000]"));
}

TEST(HostClipboardService, ConcealedContentIsLoggedAndNothingIsSent) {
    ServiceWorld world;
    auto sync = world.startSync();
    world.pasteboard->copy(ClipboardReadResult::concealed());
    world.advanceSeconds(1.0);
    EXPECT_THAT(world.lines, ElementsAre("略過密碼管理器標記為機密的剪貼簿內容"));
    EXPECT_THAT(world.sent, IsEmpty());
}

TEST(HostClipboardService, AfterStopALateReceivedNeitherPastesNorLogsAndNothingIsSent) {
    ServiceWorld world;
    auto sync = world.startSync();
    world.pasteboard->copy(contentOf({{png, patternBytes(1'000'000)}}));
    world.advanceSeconds(0.25);
    sync->receive(requestMessage(1, png));
    world.executor.runUntilIdle();
    const std::size_t sentBefore = world.sent.size();
    const std::size_t linesBefore = world.lines.size();

    // Already queued when the controller stops the sync: the write still happens on the clipboard
    // queue, but its event comes too late to paste or be logged.
    sync->receive(offerMessage(2, {plainText}, {3}, true));
    sync->receive(chunkMessage(2, plainText, 0, true, textBytes("abc")));
    sync->stop();
    world.advanceSeconds(5.0);

    EXPECT_EQ(world.pasteboard->written().size(), 1u);
    EXPECT_THAT(world.injector->injected(), IsEmpty());
    EXPECT_EQ(world.lines.size(), linesBefore);
    EXPECT_EQ(world.sent.size(), sentBefore); // no chunk of the image after stop
    EXPECT_EQ(world.discards, 1);

    sync->stop();
    world.executor.runUntilIdle();
    EXPECT_EQ(world.discards, 1);
}

TEST(HostClipboardService, ProductionFactoryUsesTheHostSettings) {
    auto injector = std::make_shared<testsupport::RecordingInputInjector>();
    auto service = makeHostClipboardService(
        [] { return std::make_shared<testsupport::ScriptedClipboardPasteboard>(); }, injector);
    EXPECT_EQ(service->options, HostClipboardService::hostOptions());
    EXPECT_EQ(service->options.pollInterval, 0.25);
    EXPECT_EQ(service->options.tickInterval, 0.05);
    EXPECT_EQ(service->options.backpressureMinInterval, 0.005);
    EXPECT_EQ(service->options.backpressureMaxInterval, 0.1);
    EXPECT_EQ(service->options.configuration, clipboard::ClipboardSyncConfiguration{});
    ASSERT_NE(service->clock, nullptr);
    ASSERT_NE(service->scheduler, nullptr);
}

// --- texts ---

TEST(HostClipboardEventText, ByteCountTable) {
    const std::pair<std::int64_t, const char*> rows[] = {
        {-5, "Zero KB"},       {0, "Zero KB"},          {1, "1 byte"},          {3, "3 bytes"},
        {999, "999 bytes"},    {1'000, "1 KB"},         {1'499, "1 KB"},        {1'500, "2 KB"},
        {999'499, "999 KB"},   {999'500, "1 MB"},       {1'000'000, "1 MB"},    {1'550'000, "1.6 MB"},
        {30'000'000, "30 MB"}, {20'971'520, "21 MB"},   {4'194'304, "4.2 MB"},  {999'950'000, "1 GB"},
        {1'234'567'890, "1.23 GB"}, {1'200'000'000, "1.2 GB"}, {5'000'000'000'000, "5 TB"},
        {INT64_MAX, "9.22 EB"},
    };
    for (const auto& [bytes, text] : rows) {
        EXPECT_EQ(byteCountFileText(bytes), text) << bytes;
    }
}

TEST(HostClipboardEventText, KindTable) {
    using T = ClipboardContentType;
    EXPECT_EQ(clipboardKindText({}), "文字");
    EXPECT_EQ(clipboardKindText({T::rtf, T::html}), "文字");
    EXPECT_EQ(clipboardKindText({T::jpeg}), "圖片");
    EXPECT_EQ(clipboardKindText({T::png, T::jpeg}), "圖片");
    EXPECT_EQ(clipboardKindText({T::plainText, T::png}), "圖片與文字");
}

TEST(HostClipboardEventText, LineOfEveryEvent) {
    using E = clipboard::ClipboardSyncEvent;
    const std::pair<E, std::optional<std::string>> rows[] = {
        {E::offered(1, {plainText, png}, 2'500, false), "剪貼簿已傳到 iPhone（圖片與文字，3 KB）"},
        {E::delivered(1, false), std::nullopt},
        {E::outgoingTooLarge({png}, 30'000'000), "剪貼簿內容過大（30 MB），未傳到 iPhone"},
        {E::received(2, {plainText}, 3, true), "已貼上 iPhone 傳來的內容（文字，3 bytes）"},
        {E::received(2, {png}, 1, false), "已收到 iPhone 的剪貼簿（圖片，1 byte）"},
        {E::incomingRejected(3, 25'000'000), "iPhone 的剪貼簿內容過大（25 MB），未接收"},
        {E::incomingFailed(4), "接收 iPhone 剪貼簿失敗"},
        {E::writeFailed(5), "無法寫入這台電腦的剪貼簿"},
        {E::suppressedEcho(), std::nullopt},
        {E::skippedConcealed(), "略過密碼管理器標記為機密的剪貼簿內容"},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(clipboardEventText(rows[i].first), rows[i].second) << "row " << i;
    }
}

} // namespace
} // namespace druvel::appclipboard
