#include "app/clipboard/ClipboardHostSync.h"
#include "app/clipboard/HostClipboardService.h"
#include "tests/clipboard/ClipboardTestSupport.h"
#include "tests/support/RecordingInputInjector.h"
#include "tests/support/ScriptedClipboardPasteboard.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace druvel::appclipboard {
namespace {

using protocol::ClipboardContentType;
using namespace clipboard::test;

// The production service on its own threads: the sync runs on a real "druvel.clipboard" queue
// while the test thread, standing in for the controller, receives, stops and drops it.
TEST(ClipboardHostSyncConcurrent, RealQueuePastesLogsAndStopsCleanly) {
    auto pasteboard = std::make_shared<testsupport::ScriptedClipboardPasteboard>(3);
    auto injector = std::make_shared<testsupport::RecordingInputInjector>();
    auto service = makeHostClipboardService([pasteboard] { return pasteboard; }, injector);

    std::mutex mutex;
    std::vector<std::string> lines;
    int sent = 0;
    hostcore::ClipboardSessionLinks links;
    links.unsentByteCount = [] { return std::uint64_t{0}; };
    links.discardUnsent = [] {};
    links.send = [&](const protocol::SessionMessage&) {
        std::lock_guard lock(mutex);
        ++sent;
    };
    links.recordEvent = [&](std::string text) {
        std::lock_guard lock(mutex);
        lines.push_back(std::move(text));
    };

    auto sync = std::dynamic_pointer_cast<ClipboardHostSync>(service->makeSync(protocol::FeatureFlags{0x8C}, links));
    ASSERT_NE(sync, nullptr);
    sync->start();
    sync->receive(offerMessage(1, {ClipboardContentType::plainText}, {3}, true));
    sync->receive(chunkMessage(1, ClipboardContentType::plainText, 0, true, textBytes("abc")));
    sync->session()->waitUntilIdle();

    EXPECT_EQ(pasteboard->written().size(), 1u);
    EXPECT_EQ(injector->injected().size(), 4u);
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(lines, std::vector<std::string>{"已貼上 iPhone 傳來的內容（文字，3 bytes）"});
    }

    sync->stop();
    sync->receive(offerMessage(2, {ClipboardContentType::plainText}, {1}, true));
    auto session = sync->session();
    sync.reset();
    session->waitUntilIdle();
    EXPECT_EQ(injector->injected().size(), 4u);
    std::lock_guard lock(mutex);
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_EQ(sent, 0);
}

} // namespace
} // namespace druvel::appclipboard
