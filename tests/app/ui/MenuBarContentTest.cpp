#include "app/ui/MenuBarContent.h"

#include "app/ui/PairedDevicesView.h"
#include "tests/app/ui/ModelContentFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace druvel::ui {
namespace {

using hostcore::HostPipelineStatus;
using Strings = std::vector<std::string>;
using Tone = HostStatusPresentation::Tone;

class IsoDates final : public PeerDateText {
public:
    std::string absolute(platform::Date) const override { return "A"; }
    std::string relative(platform::Date, platform::Date) const override { return "R"; }
};

TEST(MenuBarTextTest, ElapsedText) {
    const std::vector<std::pair<double, std::string>> cases = {
        {0, "0:00"},          {0.99, "0:00"},      {1.5, "0:01"},       {59, "0:59"},
        {60, "1:00"},         {3599, "59:59"},     {3599.9, "59:59"},   {3600, "1:00:00"},
        {90061, "25:01:01"},  {-5, "0:00"},        {-3600, "0:00"},     {360000, "100:00:00"},
    };
    const platform::Date connectedAt{700'000'000};
    for (const auto& [seconds, expected] : cases) {
        EXPECT_EQ(elapsedText(connectedAt, platform::Date{connectedAt.sinceReferenceDate + seconds}), expected)
            << seconds;
    }
    EXPECT_EQ(elapsedText(platform::Date{std::nan("")}, connectedAt), "0:00");
}

TEST(MenuBarTextTest, FramesPerSecondRoundsHalfAwayFromZero) {
    const std::vector<std::pair<double, std::string>> cases = {
        {29.5, "30 fps"}, {29.4, "29 fps"}, {0, "0 fps"}, {0.5, "1 fps"}, {59.94, "60 fps"}, {120, "120 fps"},
    };
    for (const auto& [fps, expected] : cases) {
        EXPECT_EQ(framesPerSecondText(fps), expected) << fps;
    }
}

TEST(MenuBarTextTest, LabelToneColoursAndEscapedToolTip) {
    EXPECT_EQ(toneColorName(Tone::idle), "secondary");
    EXPECT_EQ(toneColorName(Tone::active), "green");
    EXPECT_EQ(toneColorName(Tone::attention), "orange");
    EXPECT_EQ(toneColorName(Tone::error), "red");

    HostStatusPresentation status{"「<b>Eve</b> & 'co'」要求配對", std::nullopt, "hand.raised", Tone::attention};
    const MenuBarLabel label = menuBarLabel(status);
    EXPECT_EQ(label.symbol, "hand.raised");
    EXPECT_EQ(label.accessibilityLabel, "Druvel：「<b>Eve</b> & 'co'」要求配對");
    EXPECT_EQ(trayToolTip(label), "Druvel：「&lt;b&gt;Eve&lt;/b&gt; &amp; &#39;co&#39;」要求配對");
    EXPECT_EQ(trayToolTip(MenuBarLabel{"x", "Druvel：等待連線"}), "Druvel：等待連線");
}

TEST(MenuBarTextTest, ConnectionCardMetricsAndLines) {
    struct Case {
        std::string name;
        HostPipelineStatus pipeline;
        std::optional<transport::TransportStats> stats;
        double fps;
        Strings values;
    };
    transport::TransportStats stats;
    stats.smoothedRTTMicroseconds = 12'345;
    stats.sendBitrate = 2'500'000;
    const std::vector<Case> cases = {
        {"starting, no figures", HostPipelineStatus::starting(), std::nullopt, 0, {"—", "—", "—"}},
        {"running 29.5", HostPipelineStatus::running(), stats, 29.5, {"12.3 ms", "30 fps", "2.5 Mbps"}},
        {"running 29.4", HostPipelineStatus::running(), std::nullopt, 29.4, {"—", "29 fps", "—"}},
        {"stopped with figures", HostPipelineStatus::stopped("x"), stats, 30, {"12.3 ms", "—", "2.5 Mbps"}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        auto c = ModelContentFixture::connection("10111213");
        c.pipeline = tc.pipeline;
        c.stats = tc.stats;
        c.sentFPS = tc.fps;
        const auto card = connectionCard(c, std::nullopt, platform::Date{5059});
        ASSERT_EQ(card.metrics.size(), 3u);
        EXPECT_EQ(card.metrics[0].label, "延遲");
        EXPECT_EQ(card.metrics[1].label, "畫面");
        EXPECT_EQ(card.metrics[2].label, "傳輸");
        EXPECT_EQ((Strings{card.metrics[0].value, card.metrics[1].value, card.metrics[2].value}), tc.values);
        EXPECT_EQ(card.elapsed, "0:59");
        EXPECT_EQ(card.clientName, "Ada 的 iPhone");
        EXPECT_EQ(card.symbol, "iphone");
    }

    auto c = ModelContentFixture::connection("10111213");
    EXPECT_EQ(connectionCard(c, std::nullopt, platform::Date{}).secondLine, "iPhone15,2");
    EXPECT_FALSE(connectionCard(c, std::nullopt, platform::Date{}).latencyLine);
    c.activeDisplay = protocol::DisplayInfo{};
    c.activeDisplay->name = "LG UltraFine";
    protocol::LatencyReport latency;
    latency.glassToGlassP50 = 41'200;
    latency.glassToGlassP95 = 123'456;
    const auto card = connectionCard(c, latency, platform::Date{});
    EXPECT_EQ(card.secondLine, "顯示器：LG UltraFine");
    EXPECT_EQ(card.latencyLine, "端到端 p50 41.2 ms · p95 123 ms");
}

class MenuBarControllerTest : public ModelContentFixture {
protected:
    MenuBarController makeController(std::shared_ptr<HostAppModel> model) {
        return MenuBarController(std::move(model), MenuBarCommands{[this] { commands.push_back("settings"); },
                                                                   [this] { commands.push_back("quit"); }});
    }
    static Strings titles(const std::vector<MenuRow>& rows) {
        Strings out;
        for (const auto& row : rows) {
            out.push_back(row.title);
        }
        return out;
    }
    static const MenuRow& row(const MenuBarContent& content, MenuRowID id) {
        for (const auto* group : {&content.firstGroup, &content.secondGroup}) {
            for (const auto& r : *group) {
                if (r.id == id) {
                    return r;
                }
            }
        }
        throw std::logic_error("row not shown");
    }
    int count(const std::string& call) const {
        return static_cast<int>(std::count(backend->calls.begin(), backend->calls.end(), call));
    }
    Strings commands;
};

TEST_F(MenuBarControllerTest, RowsByModelState) {
    struct Case {
        std::string name;
        bool withController;
        std::size_t peers;
        protocol::HostPermissionState permissions;  // in the snapshot
        bool connected;
        Strings firstGroup;
        bool pairingEnabled;
        std::optional<std::string> detail;
        std::optional<std::string> badge;
        protocol::HostPermissionState provided{0x3};  // what the permission provider reads
        bool canRetry = false;
    };
    const Strings withoutDisconnect = {"配對新裝置…", "已配對裝置", "權限設定…"};
    const Strings withDisconnect = {"配對新裝置…", "已配對裝置", "權限設定…", "中斷連線"};
    const Strings withRetry = {"再試一次", "配對新裝置…", "已配對裝置", "權限設定…"};
    const std::vector<Case> cases = {
        {"idle, nothing paired", true, 0, protocol::HostPermissionState{0x3}, false, withoutDisconnect, true,
         std::nullopt, std::nullopt},
        {"three paired, connected", true, 3, protocol::HostPermissionState{0x3}, true, withDisconnect, true, "3",
         std::nullopt},
        {"accessibility missing", true, 1, protocol::HostPermissionState{0x1}, false, withoutDisconnect, true, "1",
         "需要處理"},
        {"screen recording missing", true, 0, protocol::HostPermissionState{0x2}, false, withoutDisconnect, true,
         std::nullopt, "需要處理"},
        // The controller's snapshot says nothing while it runs on: the badge goes by the snapshot.
        {"running, the provider differs", true, 0, protocol::HostPermissionState{0x3}, false, withoutDisconnect,
         true, std::nullopt, std::nullopt, protocol::HostPermissionState{}},
        // Without a controller the snapshot holds no permissions: the badge asks the provider, as
        // the permissions window does.
        {"start-up failed, both abilities there", false, 0, protocol::HostPermissionState{}, false,
         withoutDisconnect, false, std::nullopt, std::nullopt},
        {"start-up failed, input missing", false, 0, protocol::HostPermissionState{}, false, withoutDisconnect,
         false, std::nullopt, "需要處理", protocol::HostPermissionState{0x1}},
        {"start-up failed, can be tried again", false, 0, protocol::HostPermissionState{}, false, withRetry, false,
         std::nullopt, std::nullopt, protocol::HostPermissionState{0x3}, true},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        permissions->setState(tc.provided);
        retryStart = tc.canRetry ? std::function<void()>([] {}) : std::function<void()>();
        auto model = makeModel(tc.withController);
        if (tc.withController) {
            auto s = snapshot();
            s.permissions = tc.permissions;
            for (std::size_t i = 0; i < tc.peers; ++i) {
                s.pairedPeers.push_back(peer("iPhone " + std::to_string(i), static_cast<std::uint8_t>(i * 16)));
            }
            if (tc.connected) {
                s.connection = connection("00010203");
            }
            apply(*model, s);
        }
        const auto content = makeController(model).content(platform::Date{});
        EXPECT_EQ(titles(content.firstGroup), tc.firstGroup);
        EXPECT_EQ(titles(content.secondGroup), (Strings{"設定…", "偵錯面板…", "結束 Druvel"}));
        EXPECT_EQ(row(content, MenuRowID::pairNewDevice).enabled, tc.pairingEnabled);
        EXPECT_EQ(row(content, MenuRowID::pairedDevices).enabled, tc.pairingEnabled);
        EXPECT_EQ(row(content, MenuRowID::pairedDevices).detail, tc.detail);
        EXPECT_EQ(row(content, MenuRowID::permissions).badge, tc.badge);
        for (const auto* group : {&content.firstGroup, &content.secondGroup}) {
            for (const auto& r : *group) {
                if (r.id != MenuRowID::pairNewDevice && r.id != MenuRowID::pairedDevices) {
                    EXPECT_TRUE(r.enabled) << r.title;
                }
            }
        }
        EXPECT_EQ(content.card.has_value(), tc.connected);
    }
}

TEST_F(MenuBarControllerTest, RowSymbolsAndShortcuts) {
    auto model = makeModel();
    auto s = snapshot();
    s.connection = connection("00010203");
    apply(*model, s);
    auto content = makeController(model).content(platform::Date{});
    // The row of a failed start, with the others.
    retryStart = [] {};
    content.firstGroup.push_back(makeController(makeModel(false)).content(platform::Date{}).firstGroup.front());
    struct Expected {
        MenuRowID id;
        std::string symbol;
        std::optional<std::string> shortcut;
    };
    const std::vector<Expected> expected = {
        {MenuRowID::retryStart, "arrow.clockwise", std::nullopt},
        {MenuRowID::pairNewDevice, "plus.circle", std::nullopt},
        {MenuRowID::pairedDevices, "iphone", std::nullopt},
        {MenuRowID::permissions, "lock.shield", std::nullopt},
        {MenuRowID::disconnect, "xmark.circle", std::nullopt},
        {MenuRowID::settings, "gearshape", "⌘,"},
        {MenuRowID::debugPanel, "waveform.path.ecg", std::nullopt},
        {MenuRowID::quit, "power", "⌘Q"},
    };
    for (const auto& e : expected) {
        EXPECT_EQ(row(content, e.id).symbol, e.symbol);
        EXPECT_EQ(row(content, e.id).shortcut, e.shortcut);
    }
}

TEST_F(MenuBarControllerTest, EachRowCallsItsOperation) {
    auto model = makeModel();
    auto s = snapshot();
    s.connection = connection("00010203");
    apply(*model, s);
    auto menu = makeController(model);
    onMain([&] {
        EXPECT_TRUE(menu.activate(MenuRowID::pairNewDevice));
        EXPECT_TRUE(menu.activate(MenuRowID::pairedDevices));
        EXPECT_TRUE(menu.activate(MenuRowID::permissions));
        EXPECT_TRUE(menu.activate(MenuRowID::disconnect));
        EXPECT_TRUE(menu.activate(MenuRowID::debugPanel));
        EXPECT_TRUE(menu.activate(MenuRowID::settings));
        EXPECT_TRUE(menu.activate(MenuRowID::quit));
    });
    EXPECT_EQ(controllerOperations(), (Strings{"openPairingWindow", "disconnect"}));
    EXPECT_EQ(count("make pairing"), 1);
    EXPECT_EQ(count("make pairedDevices"), 1);
    EXPECT_EQ(count("make permissions"), 1);
    EXPECT_EQ(count("make debug"), 1);
    EXPECT_EQ(commands, (Strings{"settings", "quit"}));
}

TEST_F(MenuBarControllerTest, DisabledOrHiddenRowsDoNothing) {
    auto model = makeModel(false);
    auto menu = makeController(model);
    onMain([&] {
        EXPECT_FALSE(menu.activate(MenuRowID::pairNewDevice));
        EXPECT_FALSE(menu.activate(MenuRowID::pairedDevices));
        EXPECT_FALSE(menu.activate(MenuRowID::disconnect));  // not shown without a connection
        EXPECT_FALSE(menu.activateBanner());                 // no approval waits
        // The rest still works without a controller.
        EXPECT_TRUE(menu.activate(MenuRowID::permissions));
        EXPECT_TRUE(menu.activate(MenuRowID::quit));
    });
    EXPECT_TRUE(controller->calls().empty());
    EXPECT_EQ(count("make pairing"), 0);
    EXPECT_EQ(count("make pairedDevices"), 0);
    EXPECT_EQ(count("make permissions"), 1);
    EXPECT_EQ(commands, Strings{"quit"});
}

TEST_F(MenuBarControllerTest, HeaderCardAndBannerFollowTheSnapshot) {
    auto model = makeModel();
    auto menu = makeController(model);
    auto s = snapshot();
    apply(*model, s);
    auto content = menu.content(platform::Date{});
    EXPECT_EQ(content.header.hostLine, "Druvel · Studio");
    EXPECT_EQ(content.header.status, HostStatusPresentation::make(s, std::nullopt));
    EXPECT_FALSE(content.card);
    EXPECT_FALSE(content.banner);

    hostcore::PairingApprovalRequest request;
    request.id = protocol::UUID::random();
    request.clientName = "<i>Bob</i>";
    s.approval = request;
    apply(*model, s);
    content = menu.content(platform::Date{});
    ASSERT_TRUE(content.banner);
    EXPECT_EQ(*content.banner, (ApprovalBanner{"hand.raised.fill", "「<i>Bob</i>」要求配對", "查看"}));
    EXPECT_EQ(content.header.status.tone, Tone::attention);
    EXPECT_EQ(content.header.colorName, "orange");
    EXPECT_TRUE(content.header.symbolPulses);
    EXPECT_EQ(menu.label(), menuBarLabel(content.header.status));
    onMain([&] { EXPECT_TRUE(menu.activateBanner()); });
    EXPECT_EQ(count("make approval"), 1);

    // A connection brings the card; the label never pulses, only the header does.
    s.approval.reset();
    s.connection = connection("00010203");
    s.connection->pipeline = HostPipelineStatus::running();
    apply(*model, s);
    content = menu.content(platform::Date{5000 + 3600});
    ASSERT_TRUE(content.card);
    EXPECT_EQ(content.card->elapsed, "1:00:00");
    EXPECT_FALSE(content.banner);
    EXPECT_EQ(content.header.colorName, toneColorName(content.header.status.tone));
    EXPECT_EQ(content.header.symbolPulses, content.header.status.tone == Tone::attention);

    // A start-up failure shows through the status presentation.
    auto failed = makeModel(false);
    const auto failedContent = makeController(failed).content(platform::Date{});
    EXPECT_EQ(failedContent.header.status, HostStatusPresentation::make(failed->snapshot().get(), "無法建立控制器"));
    EXPECT_EQ(failedContent.header.colorName, "red");
    EXPECT_EQ(failedContent.header.hostLine, "Druvel · PC");
}

// A failed start is one story: the menu says why and offers to try again, the permissions window
// does not call the host ready, and a start that works the second time brings the controller.
TEST_F(MenuBarControllerTest, AFailedStartIsOneStoryAndIsTriedAgainFromTheMenu) {
    int tries = 0;
    retryStart = [&tries] { ++tries; };
    permissions->setState(protocol::HostPermissionState{0x3});
    auto model = makeModel(false);
    auto menu = makeController(model);
    onMain([&] { model->launch(); });
    EXPECT_TRUE(controller->calls().empty());

    auto content = menu.content(platform::Date{});
    EXPECT_EQ(content.header.status.title, "無法啟動 Druvel");
    EXPECT_EQ(content.header.status.subtitle, "無法建立控制器");
    EXPECT_EQ(row(content, MenuRowID::retryStart).title, "再試一次");
    EXPECT_FALSE(row(content, MenuRowID::permissions).badge) << "the provider has both abilities";
    onMain([&] { EXPECT_TRUE(menu.activate(MenuRowID::permissions)); });
    ASSERT_EQ(backend->open(HostWindowKind::permissions).size(), 1u);
    EXPECT_TRUE(backend->open(HostWindowKind::permissions).front()->root.hostNotStarted);

    onMain([&] { EXPECT_TRUE(menu.activate(MenuRowID::retryStart)); });
    EXPECT_EQ(tries, 1);
    onMain([&] { model->startFailed("請先解鎖登入鑰匙圈再試一次。"); });
    content = menu.content(platform::Date{});
    EXPECT_EQ(content.header.status.subtitle, "請先解鎖登入鑰匙圈再試一次。");
    EXPECT_EQ(row(content, MenuRowID::retryStart).title, "再試一次");

    // The second try builds the host: it starts at once, and the open permissions window is built
    // again without the note.
    onMain([&] { model->startSucceeded(controller, "Studio"); });
    EXPECT_EQ(controller->calls(), (Strings{"setSnapshotHandler", "start"}));
    EXPECT_FALSE(model->startupError().get());
    ASSERT_EQ(backend->open(HostWindowKind::permissions).size(), 1u);
    EXPECT_FALSE(backend->open(HostWindowKind::permissions).front()->root.hostNotStarted);
    apply(*model, snapshot());
    content = menu.content(platform::Date{});
    EXPECT_EQ(content.header.status.title, "等待 iPhone 連線");
    EXPECT_EQ(titles(content.firstGroup), (Strings{"配對新裝置…", "已配對裝置", "權限設定…"}));
    EXPECT_TRUE(row(content, MenuRowID::pairNewDevice).enabled);
    onMain([&] { EXPECT_FALSE(menu.activate(MenuRowID::retryStart)); });
    EXPECT_EQ(tries, 1);
}

// Without the mDNS daemon the status no longer waits as if phones could find this computer, in the
// header and the tray's label alike; what outranks it still shows. The daemon reached again gives
// the waiting status back, and one that goes away again shows again.
TEST_F(MenuBarControllerTest, AMissingMdnsDaemonShowsInTheStatusUntilItIsReachedAgain) {
    auto model = makeModel();
    auto menu = makeController(model);
    auto s = snapshot();
    apply(*model, s);
    const HostStatusPresentation waiting = menu.content(platform::Date{}).header.status;
    EXPECT_EQ(waiting.title, "等待 iPhone 連線");
    int renders = 0;
    auto token = model->mdnsDaemonMissing().subscribe([&] { ++renders; });
    onMain([&] { model->mdnsDaemonUnreachable(); });
    EXPECT_EQ(renders, 1);
    const auto content = menu.content(platform::Date{});
    EXPECT_EQ(content.header.status,
              (HostStatusPresentation{"iPhone 無法自動找到這台電腦",
                                      "請在 iPhone 上手動輸入這台電腦的位址，或啟動 avahi-daemon。",
                                      "iphone.and.arrow.forward", Tone::attention}));
    EXPECT_EQ(menu.label().accessibilityLabel, "Druvel：iPhone 無法自動找到這台電腦");
    s.connection = connection("00010203");
    apply(*model, s);
    EXPECT_EQ(menu.status().title, "正在連線到「Ada 的 iPhone」");

    s.connection.reset();
    apply(*model, s);
    onMain([&] { model->mdnsDaemonReachable(); });
    EXPECT_EQ(renders, 2);
    EXPECT_EQ(menu.content(platform::Date{}).header.status, waiting);
    EXPECT_EQ(menu.label().accessibilityLabel, "Druvel：等待 iPhone 連線");
    onMain([&] { model->mdnsDaemonUnreachable(); });
    EXPECT_EQ(renders, 3);
    EXPECT_EQ(menu.status().title, "iPhone 無法自動找到這台電腦");
}

// The notice that the paired devices could not be read shows in the menu and in every paired
// devices view while the model holds it; dismissed in one place, it goes from all of them.
TEST_F(MenuBarControllerTest, LostPairingsNoticeInTheMenuAndTheDevicesListUntilDismissed) {
    auto model = makeModel();
    auto menu = makeController(model);
    PairedDevicesView devices(model, std::make_shared<IsoDates>());
    auto s = snapshot();
    apply(*model, s);
    EXPECT_TRUE(menu.content(platform::Date{}).notices.empty());
    EXPECT_FALSE(devices.content(platform::Date{}).notice);

    onMain([&] { model->pairedDevicesSetAside(); });
    const NoticeBanner expected{NoticeKind::lostPairings, "exclamationmark.triangle",
                                "已配對裝置清單無法讀取，iPhone 需要重新配對。", "知道了"};
    EXPECT_EQ(lostPairingsNotice(), expected);
    const auto content = menu.content(platform::Date{});
    EXPECT_EQ(content.notices, std::vector<NoticeBanner>{expected});
    EXPECT_EQ(devices.content(platform::Date{}).notice, expected);
    EXPECT_TRUE(devices.content(platform::Date{}).showsPlaceholder) << "the notice comes above the empty list";
    // The rows and the status stay as they were.
    EXPECT_EQ(content.firstGroup, menu.content(platform::Date{}).firstGroup);
    EXPECT_EQ(content.header.status, HostStatusPresentation::make(s, std::nullopt));

    onMain([&] { menu.dismissNotice(NoticeKind::lostPairings); });
    EXPECT_TRUE(menu.content(platform::Date{}).notices.empty());
    EXPECT_FALSE(devices.content(platform::Date{}).notice);
    EXPECT_TRUE(controllerOperations().empty());

    // Dismissed from the devices window just as well.
    auto other = makeModel();
    PairedDevicesView otherDevices(other, std::make_shared<IsoDates>());
    onMain([&] { other->pairedDevicesSetAside(); });
    ASSERT_TRUE(otherDevices.content(platform::Date{}).notice);
    onMain([&] { otherDevices.dismissNotice(); });
    EXPECT_TRUE(makeController(other).content(platform::Date{}).notices.empty());
}

} // namespace
} // namespace druvel::ui
