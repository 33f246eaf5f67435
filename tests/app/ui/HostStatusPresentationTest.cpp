#include "app/ui/HostStatusPresentation.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace druvel::ui {
namespace {

using hostcore::ClientConnectionPhase;
using hostcore::ClientConnectionSnapshot;
using hostcore::HostListenerStatus;
using hostcore::HostPipelineStatus;
using hostcore::HostSessionSnapshot;
using protocol::HostPermissionState;
using Tone = HostStatusPresentation::Tone;

constexpr HostPermissionState bothPermissions{0x3};

HostSessionSnapshot listening() {
    HostSessionSnapshot s;
    s.hostName = "Studio";
    s.listener = HostListenerStatus::listening(57890);
    s.permissions = bothPermissions;
    s.pairedPeers.push_back(security::PairedPeer{{}, {}, "舊手機", platform::Date{1}});
    return s;
}

ClientConnectionSnapshot connection(ClientConnectionPhase phase, HostPipelineStatus pipeline = HostPipelineStatus::idle()) {
    ClientConnectionSnapshot c;
    c.clientName = "小明的 iPhone";
    c.phase = phase;
    c.pipeline = std::move(pipeline);
    return c;
}

hostcore::PairingApprovalRequest approval() {
    hostcore::PairingApprovalRequest r;
    r.id = protocol::UUID::random();
    r.clientName = "新手機";
    return r;
}

struct Row {
    std::string name;
    std::function<void(HostSessionSnapshot&)> change;
    std::optional<std::string> startupError;
    HostStatusPresentation expected;
    bool mdnsDaemonMissing = false;
};

TEST(HostStatusPresentationTest, FirstMatchingRowDecides) {
    const HostStatusPresentation noMdns{"iPhone 無法自動找到這台電腦",
                                        "請在 iPhone 上手動輸入這台電腦的位址，或啟動 avahi-daemon。",
                                        "iphone.and.arrow.forward", Tone::attention};
    const std::vector<Row> rows = {
        {"startup error beats approval and connection",
         [](auto& s) {
             s.approval = approval();
             s.connection = connection(ClientConnectionPhase::streaming());
         },
         "無法建立控制器", {"無法啟動 Druvel", "無法建立控制器", "exclamationmark.triangle", Tone::error}},
        {"approval beats a streaming connection",
         [](auto& s) {
             s.approval = approval();
             s.connection = connection(ClientConnectionPhase::streaming(), HostPipelineStatus::running());
         },
         std::nullopt, {"等待你允許配對", "「新手機」要求配對", "hand.raised", Tone::attention}},
        {"recovering, any attempt",
         [](auto& s) { s.connection = connection(ClientConnectionPhase::recovering(3)); }, std::nullopt,
         {"重新連線中…", "小明的 iPhone", "iphone.slash", Tone::attention}},
        {"authenticating",
         [](auto& s) { s.connection = connection(ClientConnectionPhase::authenticating()); }, std::nullopt,
         {"正在連線到「小明的 iPhone」", std::nullopt, "iphone.and.arrow.forward", Tone::active}},
        {"a connection beats a failed listener and a pairing code",
         [](auto& s) {
             s.connection = connection(ClientConnectionPhase::streaming());
             s.listener = HostListenerStatus::failed("x");
             s.pairing.code = security::PairingCode(1);
         },
         std::nullopt, {"已連線：小明的 iPhone", std::nullopt, "iphone.radiowaves.left.and.right", Tone::active}},
        {"listener failed",
         [](auto& s) { s.listener = HostListenerStatus::failed("位址已被使用"); }, std::nullopt,
         {"無法接受連線", "位址已被使用", "exclamationmark.triangle", Tone::error}},
        {"listener stopped", [](auto& s) { s.listener = HostListenerStatus::stopped(); }, std::nullopt,
         {"已停止", std::nullopt, "iphone.and.arrow.forward", Tone::idle}},
        {"listener starting", [](auto& s) { s.listener = HostListenerStatus::starting(); }, std::nullopt,
         {"啟動中…", std::nullopt, "iphone.and.arrow.forward", Tone::idle}},
        {"pairing code beats missing permissions",
         [](auto& s) {
             s.pairing.code = security::PairingCode(123456);
             s.permissions = HostPermissionState{};
         },
         std::nullopt, {"配對模式", "在 iPhone 上輸入這台電腦顯示的配對碼", "number.circle", Tone::attention}},
        {"no screen recording", [](auto& s) { s.permissions = HostPermissionState::postEvents; }, std::nullopt,
         {"等待 iPhone 連線", "部分功能無法使用", "iphone.and.arrow.forward", Tone::attention}},
        {"no event posting", [](auto& s) { s.permissions = HostPermissionState::screenRecording; }, std::nullopt,
         {"等待 iPhone 連線", "部分功能無法使用", "iphone.and.arrow.forward", Tone::attention}},
        {"ready without paired devices", [](auto& s) { s.pairedPeers.clear(); }, std::nullopt,
         {"等待 iPhone 連線", "尚未配對任何裝置", "iphone.and.arrow.forward", Tone::idle}},
        {"ready with a paired device", [](auto&) {}, std::nullopt,
         {"等待 iPhone 連線", std::nullopt, "iphone.and.arrow.forward", Tone::idle}},
        {"any listening port", [](auto& s) { s.listener = HostListenerStatus::listening(0); }, std::nullopt,
         {"等待 iPhone 連線", std::nullopt, "iphone.and.arrow.forward", Tone::idle}},
        // Without the mDNS daemon no phone finds this computer by itself: never "waiting" as if
        // one could, whatever the permissions or the paired devices.
        {"no mDNS daemon, ready", [](auto&) {}, std::nullopt, noMdns, true},
        {"no mDNS daemon beats missing permissions", [](auto& s) { s.permissions = HostPermissionState{}; },
         std::nullopt, noMdns, true},
        {"no mDNS daemon, nothing paired", [](auto& s) { s.pairedPeers.clear(); }, std::nullopt, noMdns, true},
        {"pairing code beats no mDNS daemon", [](auto& s) { s.pairing.code = security::PairingCode(123456); },
         std::nullopt, {"配對模式", "在 iPhone 上輸入這台電腦顯示的配對碼", "number.circle", Tone::attention}, true},
        {"a connection beats no mDNS daemon",
         [](auto& s) { s.connection = connection(ClientConnectionPhase::streaming()); }, std::nullopt,
         {"已連線：小明的 iPhone", std::nullopt, "iphone.radiowaves.left.and.right", Tone::active}, true},
        {"a failed listener beats no mDNS daemon",
         [](auto& s) { s.listener = HostListenerStatus::failed("位址已被使用"); }, std::nullopt,
         {"無法接受連線", "位址已被使用", "exclamationmark.triangle", Tone::error}, true},
        {"start-up error beats no mDNS daemon", [](auto&) {}, "無法建立控制器",
         {"無法啟動 Druvel", "無法建立控制器", "exclamationmark.triangle", Tone::error}, true},
    };
    for (const auto& row : rows) {
        HostSessionSnapshot s = listening();
        row.change(s);
        EXPECT_EQ(HostStatusPresentation::make(s, row.startupError, row.mdnsDaemonMissing), row.expected) << row.name;
    }
}

TEST(HostStatusPresentationTest, StreamingSubtitleAndToneFollowThePipeline) {
    protocol::DisplayInfo display;
    display.name = "內建顯示器";
    struct Case {
        HostPipelineStatus pipeline;
        bool hasDisplay;
        std::optional<std::string> subtitle;
        Tone tone;
    };
    const std::vector<Case> cases = {
        {HostPipelineStatus::stopped("顯示器已拔除"), true, "畫面擷取已停止：顯示器已拔除", Tone::active},
        {HostPipelineStatus::failed("編碼器錯誤"), false, "畫面擷取失敗：編碼器錯誤", Tone::active},
        {HostPipelineStatus::waitingForScreenRecording(), true, "「螢幕錄製」無法使用，不能傳送畫面", Tone::attention},
        {HostPipelineStatus::noDisplay(), true, "沒有可擷取的顯示器", Tone::attention},
        {HostPipelineStatus::idle(), true, "正在分享「內建顯示器」", Tone::active},
        {HostPipelineStatus::starting(), true, "正在分享「內建顯示器」", Tone::active},
        {HostPipelineStatus::running(), true, "正在分享「內建顯示器」", Tone::active},
        {HostPipelineStatus::idle(), false, std::nullopt, Tone::active},
        {HostPipelineStatus::starting(), false, std::nullopt, Tone::active},
        {HostPipelineStatus::running(), false, std::nullopt, Tone::active},
    };
    for (const auto& c : cases) {
        HostSessionSnapshot s = listening();
        s.connection = connection(ClientConnectionPhase::streaming(), c.pipeline);
        if (c.hasDisplay) {
            s.connection->activeDisplay = display;
        }
        const auto p = HostStatusPresentation::make(s, std::nullopt);
        EXPECT_EQ(p.title, "已連線：小明的 iPhone");
        EXPECT_EQ(p.symbol, "iphone.radiowaves.left.and.right");
        EXPECT_EQ(p.subtitle, c.subtitle);
        EXPECT_EQ(p.tone, c.tone) << caseName(p.tone);
    }
}

TEST(HostStatusPresentationTest, FieldsTheRowsDoNotReadLeaveThePresentationEqual) {
    HostSessionSnapshot a = listening();
    HostSessionSnapshot b = a;
    b.hostName = "Other";
    b.fingerprint = "01234567";
    b.pendingPairingSessions = 2;
    b.appendEvent({1, platform::Date{5}, "x"});
    b.pairedPeers.push_back(b.pairedPeers.front());
    ASSERT_NE(a, b);
    EXPECT_EQ(HostStatusPresentation::make(a, std::nullopt), HostStatusPresentation::make(b, std::nullopt));

    // Each of the four fields on its own makes two presentations differ.
    const HostStatusPresentation base{"t", "s", "y", Tone::idle};
    for (auto change : std::vector<std::function<void(HostStatusPresentation&)>>{
             [](auto& p) { p.title = "u"; }, [](auto& p) { p.subtitle.reset(); },
             [](auto& p) { p.symbol = "z"; }, [](auto& p) { p.tone = Tone::error; }}) {
        HostStatusPresentation other = base;
        change(other);
        EXPECT_NE(base, other);
    }
}

} // namespace
} // namespace druvel::ui
