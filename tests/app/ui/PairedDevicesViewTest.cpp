#include "app/ui/PairedDevicesView.h"

#include "security/Digests.h"
#include "tests/app/ui/ModelContentFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace druvel::ui {
namespace {

using Strings = std::vector<std::string>;

// Dates written as "A<seconds>" and "R<seconds>@<now>", so a test sees which date went where.
class TaggedDates final : public PeerDateText {
public:
    std::string absolute(platform::Date date) const override { return "A" + number(date); }
    std::string relative(platform::Date date, platform::Date now) const override {
        return "R" + number(date) + "@" + number(now);
    }

private:
    static std::string number(platform::Date date) {
        return std::to_string(static_cast<long long>(date.sinceReferenceDate));
    }
};

class PairedDevicesViewTest : public ModelContentFixture {
protected:
    PairedDevicesView makeView(std::shared_ptr<HostAppModel> model) {
        return PairedDevicesView(std::move(model), std::make_shared<TaggedDates>());
    }
    static std::string keyHex(const security::PairedPeer& p) {
        return platform::hexEncode(p.publicKey.rawRepresentation);
    }
};

TEST_F(PairedDevicesViewTest, ConnectedMarkFallsOnExactlyTheMatchingRow) {
    const auto a = peer("Ada 的 iPhone", 0x10);
    const auto b = peer("Bob 的 iPhone", 0x20);
    const auto c = peer("Cy 的 iPhone", 0x30);
    security::PairedPeer keyless = peer("沒有指紋", 0x40);
    keyless.fingerprint.bytes.clear();
    struct Case {
        std::string name;
        std::optional<hostcore::ClientConnectionSnapshot> connection;
        std::vector<bool> connected;
    };
    const std::vector<Case> cases = {
        {"no connection", std::nullopt, {false, false, false, false}},
        {"second device", connection("20212223"), {false, true, false, false}},
        {"unknown device", connection("deadbeef"), {false, false, false, false}},
        // A connection without a remote key has an empty fingerprint; it is nobody's.
        {"no remote key", connection(""), {false, false, false, false}},
        // The full fingerprint text is not the short one.
        {"long text", connection(security::shortFingerprint(c.fingerprint.bytes) + "00"),
         {false, false, false, false}},
        {"third device", connection("30313233"), {false, false, true, false}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        auto model = makeModel();
        auto s = snapshot();
        s.pairedPeers = {a, b, c, keyless};
        s.connection = tc.connection;
        apply(*model, s);
        const auto content = makeView(model).content(platform::Date{9000});
        ASSERT_EQ(content.rows.size(), 4u);
        for (std::size_t i = 0; i < content.rows.size(); ++i) {
            const auto& row = content.rows[i];
            EXPECT_EQ(row.isConnected, tc.connected[i]) << i;
            EXPECT_EQ(row.symbolHighlighted, tc.connected[i]) << i;
            EXPECT_EQ(row.badge, tc.connected[i] ? std::optional<std::string>("已連線") : std::nullopt) << i;
            EXPECT_EQ(row.symbol, "iphone");
        }
    }
}

TEST_F(PairedDevicesViewTest, RowsKeepStoreOrderAndShowDatesAndFingerprint) {
    auto model = makeModel();
    auto s = snapshot();
    // Two devices of the same name stay two rows, told apart by their keys.
    s.pairedPeers = {peer("iPhone", 0xA0, 1000), peer("iPhone", 0xB0, 2000, 8000)};
    apply(*model, s);
    const auto content = makeView(model).content(platform::Date{9000});
    EXPECT_FALSE(content.showsPlaceholder);
    ASSERT_EQ(content.rows.size(), 2u);
    EXPECT_EQ(content.rows[0].title, "iPhone");
    EXPECT_EQ(content.rows[0].datesText, "配對於 A1000");
    EXPECT_EQ(content.rows[0].fingerprintText, "指紋 a0a1a2a3");
    EXPECT_EQ(content.rows[1].datesText, "配對於 A2000 · 上次連線 R8000@9000");
    EXPECT_EQ(content.rows[1].fingerprintText, "指紋 b0b1b2b3");
    EXPECT_NE(content.rows[0].peer.publicKey, content.rows[1].peer.publicKey);
}

TEST_F(PairedDevicesViewTest, TheConnectedDeviceSaysOnlyThatItIsConnected) {
    auto model = makeModel();
    auto s = snapshot();
    // Both were seen before; the first is connected now.
    s.pairedPeers = {peer("iPhone", 0xA0, 1000, 8998), peer("iPad", 0xB0, 2000, 8000)};
    s.connection = connection("a0a1a2a3");
    apply(*model, s);
    const auto content = makeView(model).content(platform::Date{9000});
    ASSERT_EQ(content.rows.size(), 2u);
    EXPECT_EQ(content.rows[0].badge, "已連線");
    EXPECT_EQ(content.rows[0].datesText, "配對於 A1000");
    EXPECT_EQ(content.rows[1].badge, std::nullopt);
    EXPECT_EQ(content.rows[1].datesText, "配對於 A2000 · 上次連線 R8000@9000");

    // Once it goes away, its row says when it was last connected again.
    s.connection.reset();
    apply(*model, s);
    EXPECT_EQ(makeView(model).content(platform::Date{9000}).rows[0].datesText, "配對於 A1000 · 上次連線 R8998@9000");
}

TEST_F(PairedDevicesViewTest, EmptyListShowsPlaceholderWhoseButtonOpensPairing) {
    auto model = makeModel();
    auto view = makeView(model);
    EXPECT_TRUE(view.content(platform::Date{}).showsPlaceholder);
    EXPECT_TRUE(view.content(platform::Date{}).rows.empty());
    onMain([&] { view.openPairingWindow(); });
    EXPECT_EQ(controllerOperations(), Strings{"openPairingWindow"});
    EXPECT_NE(std::find(backend->calls.begin(), backend->calls.end(), "make pairing"), backend->calls.end());
}

TEST_F(PairedDevicesViewTest, DialogTextsByPendingDevice) {
    const auto a = peer("Ada 的 iPhone", 0x10);
    const auto html = peer("<b>Eve</b> & <i>co</i>", 0x20);
    struct Case {
        std::string name;
        std::optional<security::PairedPeer> pending;
        std::optional<hostcore::ClientConnectionSnapshot> connection;
        RemovalDialog expected;
    };
    const std::vector<Case> cases = {
        {"nothing pending", std::nullopt, connection("10111213"), {"", ""}},
        {"connected device", a, connection("10111213"),
         {"移除「Ada 的 iPhone」？", "「Ada 的 iPhone」目前已連線，移除後會立即中斷。"}},
        {"other device connected", a, connection("20212223"),
         {"移除「Ada 的 iPhone」？", "之後需要重新配對才能從這支 iPhone 連線。"}},
        {"no connection", a, std::nullopt, {"移除「Ada 的 iPhone」？", "之後需要重新配對才能從這支 iPhone 連線。"}},
        // Markup in a name is the name: kept character for character.
        {"markup name", html, connection("20212223"),
         {"移除「<b>Eve</b> & <i>co</i>」？", "「<b>Eve</b> & <i>co</i>」目前已連線，移除後會立即中斷。"}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        EXPECT_EQ(removalDialog(tc.pending, tc.connection), tc.expected);
    }
}

// A paired phone rewrites its name at every Hello; what it sends is shown only as cleaned peer
// text: no direction override may reorder the row or the dialog, no line feed may break them, and
// 5 KB of name is cut to 64 bytes at a character boundary. The stored name stays as sent, and the
// removal still names the device by its key.
TEST_F(PairedDevicesViewTest, HostileNameIsCleanedInRowAndDialogButKeptInTheRecord) {
    std::string filler;
    while (filler.size() < 5000) {
        filler += "長";
    }
    const std::string sent = "\u202EenohPi\u202C 的\n手機!\r\n\u2066" + filler;
    // 17 bytes survive the cleaning before the filler; the cut keeps 14 three-byte characters of
    // it and ends with "…" (3 bytes) within the 64.
    std::string shown = "enohPi 的手機!";
    for (int i = 0; i < 14; ++i) {
        shown += "長";
    }
    shown += "…";
    ASSERT_EQ(shown.size(), 62u);

    const auto hostile = peer(sent, 0x10);
    auto model = makeModel();
    auto s = snapshot();
    s.pairedPeers = {hostile};
    s.connection = connection("10111213");
    apply(*model, s);
    auto view = makeView(model);
    const auto content = view.content(platform::Date{9000});
    ASSERT_EQ(content.rows.size(), 1u);
    EXPECT_EQ(content.rows[0].title, shown);
    EXPECT_EQ(content.rows[0].peer.name, sent);

    view.requestRemoval(content.rows[0].peer);
    EXPECT_EQ(view.dialog(), (RemovalDialog{"移除「" + shown + "」？", "「" + shown + "」目前已連線，移除後會立即中斷。"}));
    // Without a connection the message does not name the device at all.
    EXPECT_EQ(removalDialog(hostile, std::nullopt).title, "移除「" + shown + "」？");
    onMain([&] { view.confirmRemoval(); });
    EXPECT_EQ(controllerOperations(), Strings{"remove " + keyHex(hostile)});
}

TEST_F(PairedDevicesViewTest, CancelCallsNothingAndRemoveSendsThePendingKey) {
    auto model = makeModel();
    const auto a = peer("Ada 的 iPhone", 0x10);
    const auto b = peer("Bob 的 iPhone", 0x20);
    auto s = snapshot();
    s.pairedPeers = {a, b};
    apply(*model, s);
    auto view = makeView(model);
    EXPECT_FALSE(view.showsDialog());

    view.requestRemoval(b);
    EXPECT_TRUE(view.showsDialog());
    EXPECT_EQ(view.dialog().title, "移除「Bob 的 iPhone」？");
    onMain([&] { view.dismissDialog(); });  // "取消", Escape or the platform closing it
    EXPECT_FALSE(view.showsDialog());
    EXPECT_TRUE(controllerOperations().empty());

    // The next "移除…" asks about the row chosen then, and "移除" removes exactly its key.
    view.requestRemoval(a);
    EXPECT_EQ(view.dialog().title, "移除「Ada 的 iPhone」？");
    onMain([&] { view.confirmRemoval(); });
    EXPECT_FALSE(view.showsDialog());
    EXPECT_EQ(controllerOperations(), Strings{"remove " + keyHex(a)});
    EXPECT_EQ(keyHex(a).size(), 64u);

    // A second confirmation with nothing pending removes nothing more.
    onMain([&] { view.confirmRemoval(); });
    EXPECT_EQ(controllerOperations().size(), 1u);
}

TEST_F(PairedDevicesViewTest, WithoutControllerRemoveDoesNothingButClosesTheDialog) {
    auto model = makeModel(false);
    auto view = makeView(model);
    view.requestRemoval(peer("Ada 的 iPhone", 0x10));
    onMain([&] { view.confirmRemoval(); });
    EXPECT_FALSE(view.showsDialog());
    EXPECT_TRUE(controller->calls().empty());
}

TEST(PeerDateTextTest, LocaleNameFromPosixName) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "zh_TW"},        {"C", "zh_TW"},           {"POSIX", "zh_TW"},
        {"C.UTF-8", "zh_TW"}, {"de_DE.UTF-8", "de_DE"}, {"ca_ES.UTF-8@valencia", "ca_ES"},
        {"ja_JP", "ja_JP"},
    };
    for (const auto& [posix, expected] : cases) {
        EXPECT_EQ(interfaceLocaleName(posix), expected) << posix;
    }
}

TEST(PeerDateTextTest, RelativeAmountTakesTheLargestWholeUnit) {
    using Unit = RelativeDateAmount::Unit;
    const double now = 1'000'000'000;
    const std::vector<std::pair<double, RelativeDateAmount>> cases = {
        {0, {Unit::second, 0}},
        {-59.9, {Unit::second, -59}},
        {-60, {Unit::minute, -1}},
        {-3 * 3600 - 59, {Unit::hour, -3}},
        {-86400, {Unit::day, -1}},
        {-13 * 86400, {Unit::week, -1}},
        {-45 * 86400, {Unit::month, -1}},
        {-800 * 86400, {Unit::year, -2}},
        {120, {Unit::minute, 2}},
    };
    for (const auto& [offset, expected] : cases) {
        EXPECT_EQ(relativeDateAmount(platform::Date{now + offset}, platform::Date{now}), expected) << offset;
    }
}

TEST(PeerDateTextTest, IcuWritesDatesInTheGivenLocale) {
    const IcuPeerDateText zh("zh_TW", "UTC");
    const auto date = platform::Date::fromUnixSeconds(1767625440);  // 2026-01-05 15:04 UTC
    const std::string absolute = zh.absolute(date);
    EXPECT_NE(absolute.find("2026"), std::string::npos) << absolute;
    EXPECT_NE(absolute.find("3:04"), std::string::npos) << absolute;
    EXPECT_NE(absolute.find("下午"), std::string::npos) << absolute;
    EXPECT_EQ(zh.relative(platform::Date{date.sinceReferenceDate - 86400}, date), "昨天");
    EXPECT_EQ(zh.relative(platform::Date{date.sinceReferenceDate - 3 * 3600}, date), "3 小時前");

    const IcuPeerDateText en("en_US", "UTC");
    EXPECT_EQ(en.relative(platform::Date{date.sinceReferenceDate - 86400}, date), "yesterday");
    EXPECT_EQ(en.relative(platform::Date{date.sinceReferenceDate - 3 * 3600}, date), "3 hours ago");
    EXPECT_NE(en.absolute(date).find("Jan 5, 2026"), std::string::npos) << en.absolute(date);
}

} // namespace
} // namespace druvel::ui
