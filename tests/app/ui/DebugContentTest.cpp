#include "app/ui/DebugContent.h"

#include "app/ui/InterfaceText.h"
#include "tests/support/RecordingAddressAnnouncer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace druvel::ui {
namespace {

using hostcore::ClientConnectionPhase;
using hostcore::HostListenerStatus;
using hostcore::HostPipelineStatus;
using hostcore::HostSessionSnapshot;
using protocol::FeatureFlags;
using protocol::HostAddress;
using protocol::HostAddressKind;
using protocol::HostPermissionState;
using Row = DebugContent::Row;
using Rows = std::vector<Row>;

// Stands in for the platform's time style: seconds since the reference date.
std::string fakeTime(platform::Date date) { return "t" + std::to_string(static_cast<long>(date.sinceReferenceDate)); }

HostSessionSnapshot hostSnapshot() {
    HostSessionSnapshot s;
    s.hostName = "工作室";
    s.fingerprint = "0a1b2c3d";
    s.listener = HostListenerStatus::listening(57890);
    s.permissions = HostPermissionState{0x3};
    s.pendingPairingSessions = 2;
    return s;
}

hostcore::ClientConnectionSnapshot connection() {
    hostcore::ClientConnectionSnapshot c;
    c.clientName = "小明的 iPhone";
    c.deviceModel = "iPhone15,2";
    c.systemVersion = "17.4";
    c.phase = ClientConnectionPhase::streaming();
    c.features = FeatureFlags{0x13};
    c.pipeline = HostPipelineStatus::running();
    c.sentFPS = 59.5;
    return c;
}

const DebugContent::Section* section(const DebugContent& content, const std::string& title) {
    for (const auto& s : content.sections) {
        if (s.title == title) {
            return &s;
        }
    }
    return nullptr;
}

std::string value(const DebugContent::Section& s, const std::string& label) {
    for (const auto& row : s.rows) {
        if (row.label == label) {
            return row.value;
        }
    }
    return "<no row " + label + ">";
}

std::vector<std::string> titles(const DebugContent& content) {
    std::vector<std::string> out;
    for (const auto& s : content.sections) {
        out.push_back(s.title);
    }
    return out;
}

TEST(DebugContentTest, HostSectionRows) {
    testsupport::RecordingAddressAnnouncer announcer;
    announcer.setAddresses({{"192.168.1.20", 0, HostAddressKind::lan}});
    const auto content = DebugContent::make(hostSnapshot(), &announcer, fakeTime);
    const Rows expected = {
        {"名稱", "工作室"},
        {"指紋", "0a1b2c3d"},
        {"監聽", "UDP 57890"},
        {"權限", "螢幕錄製 ✓ · 模擬輸入 ✓"},
        {"配對中的連線", "2"},
        {"告知 iPhone 的位址", "192.168.1.20:57890（區網）"},
    };
    ASSERT_FALSE(content.sections.empty());
    EXPECT_EQ(content.sections[0].title, "主機");
    EXPECT_EQ(content.sections[0].rows, expected);
}

TEST(DebugContentTest, PermissionAndListenerTexts) {
    struct Perm {
        std::uint8_t raw;
        std::string text;
    };
    for (const auto& p : std::vector<Perm>{{0, "螢幕錄製 ✗ · 模擬輸入 ✗"},
                                           {1, "螢幕錄製 ✓ · 模擬輸入 ✗"},
                                           {2, "螢幕錄製 ✗ · 模擬輸入 ✓"},
                                           {3, "螢幕錄製 ✓ · 模擬輸入 ✓"}}) {
        auto s = hostSnapshot();
        s.permissions = HostPermissionState{p.raw};
        EXPECT_EQ(value(DebugContent::make(s, nullptr, fakeTime).sections[0], "權限"), p.text);
    }
    EXPECT_EQ(listenerText(HostListenerStatus::listening(57890)), "UDP 57890");
    EXPECT_EQ(listenerText(HostListenerStatus::failed("無法接受連線")), "失敗：無法接受連線");
    EXPECT_EQ(listenerText(HostListenerStatus::stopped()), "已停止");
    EXPECT_EQ(listenerText(HostListenerStatus::starting()), "啟動中");
}

TEST(DebugContentTest, AddressRow) {
    testsupport::RecordingAddressAnnouncer announcer;
    announcer.setAddresses({
        {"192.168.1.20", 0, HostAddressKind::lan},
        {"2001:db8::5", 0, HostAddressKind::other},
        {"100.101.102.103", 0, HostAddressKind::tailscale},
        {"studio.tail1234.ts.net", 0, HostAddressKind::magicDNS},
    });
    EXPECT_EQ(addressesText(HostListenerStatus::listening(57890), &announcer),
              "192.168.1.20:57890（區網）\n[2001:db8::5]:57890（其他）\n100.101.102.103:57890（Tailscale）\n"
              "studio.tail1234.ts.net:57890（MagicDNS）");
    // Not listening, no announcer, or nothing to announce: a dash, and the announcer is not asked.
    EXPECT_EQ(addressesText(HostListenerStatus::failed("x"), &announcer), "—");
    EXPECT_EQ(addressesText(HostListenerStatus::starting(), &announcer), "—");
    EXPECT_EQ(addressesText(HostListenerStatus::listening(57890), nullptr), "—");
    testsupport::RecordingAddressAnnouncer empty;
    EXPECT_EQ(addressesText(HostListenerStatus::listening(57890), &empty), "—");
    EXPECT_TRUE(announcer.announcedPorts().empty()) << "drawing never triggers an announcement";
}

TEST(DebugContentTest, FeaturesShowOnlyTheThreeVideoFlags) {
    struct Case {
        std::uint32_t raw;
        std::string text;
    };
    for (const auto& c : std::vector<Case>{{0x13, "clientCursor, LTR, detailLayer"},
                                           {0x4, "—"},
                                           {0x0, "—"},
                                           {0x12, "clientCursor, LTR"},
                                           {0xFFFFFFFF, "clientCursor, LTR, detailLayer"},
                                           {0x1 | 0x40, "detailLayer"}}) {
        EXPECT_EQ(featuresText(FeatureFlags{c.raw}), c.text) << c.raw;
    }
}

TEST(DebugContentTest, SectionsFollowConnectionAndStatistics) {
    auto s = hostSnapshot();
    auto content = DebugContent::make(s, nullptr, fakeTime);
    EXPECT_EQ(titles(content), (std::vector<std::string>{"主機", "連線", "延遲報告（iPhone）"}));
    EXPECT_EQ(section(content, "連線")->placeholder, "沒有連線中的 iPhone");
    EXPECT_TRUE(section(content, "連線")->rows.empty());
    EXPECT_EQ(section(content, "延遲報告（iPhone）")->placeholder, "尚未收到");

    s.connection = connection();
    content = DebugContent::make(s, nullptr, fakeTime);
    EXPECT_EQ(titles(content), (std::vector<std::string>{"主機", "連線", "延遲報告（iPhone）"}));
    EXPECT_FALSE(section(content, "連線")->placeholder);

    s.connection->stats = transport::TransportStats{};
    content = DebugContent::make(s, nullptr, fakeTime);
    EXPECT_EQ(titles(content), (std::vector<std::string>{"主機", "連線", "傳輸", "延遲報告（iPhone）"}));
}

TEST(DebugContentTest, ConnectionRows) {
    auto s = hostSnapshot();
    s.connection = connection();
    Rows expected = {
        {"iPhone", "小明的 iPhone · iPhone15,2 · 17.4"},
        {"狀態", "streaming"},
        {"功能", "clientCursor, LTR, detailLayer"},
        {"游標", "iPhone 繪製"},
        {"畫面", "running · 60 fps"},
    };
    EXPECT_EQ(section(DebugContent::make(s, nullptr, fakeTime), "連線")->rows, expected);

    protocol::DisplayInfo display;
    display.name = "內建顯示器";
    display.size = {1280, 720};
    display.pixelSize = {1280, 720};
    display.backingScale = 1;
    display.refreshRate = 60;
    s.connection->activeDisplay = display;
    s.connection->cursorMode = protocol::CursorRenderMode::hostComposited;
    const auto rows = section(DebugContent::make(s, nullptr, fakeTime), "連線")->rows;
    EXPECT_EQ(value({"", rows, {}}, "游標"), "電腦合成進畫面");
    ASSERT_EQ(rows.back().label, "顯示器");
    // An X11 display, where a point is a pixel, is given in pixels only.
    EXPECT_EQ(rows.back().value, "內建顯示器 · 1280×720 px · 60 Hz");
}

TEST(DebugContentTest, PhasePipelineAndRateTexts) {
    struct Case {
        ClientConnectionPhase phase;
        HostPipelineStatus pipeline;
        double fps;
        std::string state;
        std::string screen;
    };
    const std::vector<Case> cases = {
        {ClientConnectionPhase::authenticating(), HostPipelineStatus::idle(), 0, "authenticating", "idle · 0 fps"},
        {ClientConnectionPhase::recovering(2), HostPipelineStatus::starting(), 0.5, "recovering(attempt: 2)",
         "starting · 1 fps"},
        {ClientConnectionPhase::streaming(), HostPipelineStatus::waitingForScreenRecording(), 29.49, "streaming",
         "waitingForScreenRecording · 29 fps"},
        {ClientConnectionPhase::streaming(), HostPipelineStatus::noDisplay(), 2.5, "streaming", "noDisplay · 3 fps"},
        {ClientConnectionPhase::streaming(), HostPipelineStatus::stopped("display removed"), 0, "streaming",
         "stopped(\"display removed\") · 0 fps"},
        {ClientConnectionPhase::streaming(), HostPipelineStatus::failed("畫面擷取失敗：\"x\"\n\\y"), 0, "streaming",
         "failed(\"畫面擷取失敗：\\\"x\\\"\\n\\\\y\") · 0 fps"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.screen);
        auto s = hostSnapshot();
        s.connection = connection();
        s.connection->phase = c.phase;
        s.connection->pipeline = c.pipeline;
        s.connection->sentFPS = c.fps;
        const auto content = DebugContent::make(s, nullptr, fakeTime);
        const auto* conn = section(content, "連線");
        EXPECT_EQ(value(*conn, "狀態"), c.state);
        EXPECT_EQ(value(*conn, "畫面"), c.screen);
    }
}

TEST(DebugContentTest, ClientTextsAreShownWithoutControls) {
    auto s = hostSnapshot();
    s.connection = connection();
    s.connection->clientName = "Eve\u202E\nX";
    EXPECT_EQ(value(*section(DebugContent::make(s, nullptr, fakeTime), "連線"), "iPhone"),
              "EveX · iPhone15,2 · 17.4");
}

TEST(DebugContentTest, TransportRows) {
    auto s = hostSnapshot();
    s.connection = connection();
    transport::TransportStats t;
    t.smoothedRTTMicroseconds = 12'345;
    t.rttVarianceMicroseconds = 1'500;
    t.minRTTMicroseconds = 9'000;
    t.lossRate = 0.0123;
    t.sendBitrate = 2'500'000;
    t.receiveBitrate = 12'000;
    t.estimatedBandwidth = 999;
    t.retransmissions = 4;
    t.fecRecoveries = 17;
    t.activePath = "en0 192.168.1.20";
    s.connection->stats = t;
    const Rows expected = {
        {"RTT", "12.3 ms (±1.5 ms, min 9.0 ms)"},
        {"遺失率", "1.2%"},
        {"送出", "2.5 Mbps"},
        {"接收", "12 kbps"},
        {"編碼預算", "999 bps"},
        {"重傳 / FEC", "4 / 17"},
        {"路徑", "en0 192.168.1.20"},
    };
    EXPECT_EQ(section(DebugContent::make(s, nullptr, fakeTime), "傳輸")->rows, expected);
}

TEST(DebugContentTest, LatencyRows) {
    auto s = hostSnapshot();
    protocol::LatencyReport r;
    r.glassToGlassP50 = 45'600;
    r.glassToGlassP95 = 120'000;
    r.networkP50 = 8'000;
    r.decodeP50 = 3'200;
    r.presentedFPS = 59.94f;
    r.droppedFrames = 3;
    s.latestLatency = r;
    Rows expected = {
        {"端到端 p50 / p95", "45.6 ms / 120 ms"},
        {"網路 p50", "8.0 ms"},
        {"解碼 p50", "3.2 ms"},
        {"編碼 p50", "—"},
        {"時鐘誤差 ±", "—"},
        {"顯示 FPS", "59.9"},
        {"丟棄幀", "3"},
    };
    EXPECT_EQ(section(DebugContent::make(s, nullptr, fakeTime), "延遲報告（iPhone）")->rows, expected);

    s.latestLatency->encodeP50 = 4'100;
    s.latestLatency->clockUncertainty = 700;
    s.latencyReceivedAt = platform::Date{7200};
    expected[3].value = "4.1 ms";
    expected[4].value = "0.7 ms";
    expected.push_back({"收到時間", "t7200"});
    EXPECT_EQ(section(DebugContent::make(s, nullptr, fakeTime), "延遲報告（iPhone）")->rows, expected);
}

TEST(DebugContentTest, EventListNewestFirstAndAtMost200) {
    auto s = hostSnapshot();
    for (std::int64_t id = 1; id <= 3; ++id) {
        s.appendEvent({id, platform::Date{double(100 * id)}, "line " + std::to_string(id)});
    }
    auto content = DebugContent::make(s, nullptr, fakeTime);
    EXPECT_EQ(content.eventsTitle, "事件");
    const std::vector<DebugContent::EventRow> expected = {
        {3, "t300", "line 3"}, {2, "t200", "line 2"}, {1, "t100", "line 1"}};
    EXPECT_EQ(content.events, expected);

    // Even a snapshot that somehow holds more shows only the newest 200.
    s.events.clear();
    for (std::int64_t id = 1; id <= 250; ++id) {
        s.events.push_back({id, platform::Date{0}, "e"});
    }
    content = DebugContent::make(s, nullptr, fakeTime);
    ASSERT_EQ(content.events.size(), 200u);
    EXPECT_EQ(content.events.front().id, 250);
    EXPECT_EQ(content.events.back().id, 51);
}

TEST(DebugContentTest, ListScrollsToANewEventButNotOnTheFirstDraw) {
    auto s = hostSnapshot();
    s.appendEvent({1, {}, "a"});
    s.appendEvent({2, {}, "b"});
    DebugEventListScroller scroller;
    EXPECT_EQ(scroller.update(s.events), std::nullopt) << "the first draw starts at the top";
    EXPECT_EQ(scroller.update(s.events), std::nullopt) << "a redraw without a new event";
    s.appendEvent({3, {}, "c"});
    EXPECT_EQ(scroller.update(s.events), 3);
    EXPECT_EQ(scroller.update(s.events), std::nullopt);
    s.events.clear();
    EXPECT_EQ(scroller.update(s.events), std::nullopt) << "no newest event to scroll to";
    s.appendEvent({4, {}, "d"});
    EXPECT_EQ(scroller.update(s.events), 4);

    DebugEventListScroller emptyAtFirst;
    EXPECT_EQ(emptyAtFirst.update({}), std::nullopt);
    EXPECT_EQ(emptyAtFirst.update({{1, {}, "a"}}), 1) << "the first event after an empty first draw";
}

TEST(DebugContentTest, WithoutControllerTheInitialSnapshotReadsEmpty) {
    HostSessionSnapshot s;
    s.hostName = "PC";
    const auto content = DebugContent::make(s, nullptr, fakeTime);
    EXPECT_EQ(value(content.sections[0], "監聽"), "已停止");
    EXPECT_EQ(value(content.sections[0], "告知 iPhone 的位址"), "—");
    EXPECT_EQ(section(content, "連線")->placeholder, "沒有連線中的 iPhone");
    EXPECT_EQ(section(content, "延遲報告（iPhone）")->placeholder, "尚未收到");
    EXPECT_TRUE(content.events.empty());
}

} // namespace
} // namespace druvel::ui
