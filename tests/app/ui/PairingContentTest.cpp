#include "app/ui/PairingContent.h"

#include "app/ui/HostAppModel.h"
#include "app/ui/InterfaceText.h"
#include "platform/InMemoryPreferencesStore.h"
#include "tests/support/FakeHostControllerPort.h"
#include "tests/support/FakeWindowBackend.h"
#include "tests/support/ManualExecutor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace druvel::ui {
namespace {

using hostcore::HostSessionSnapshot;
using hostcore::PairingAttemptStatus;
using hostcore::PairingFailureReason;
using Panel = PairingContent::Panel;
using Action = PairingContent::Action;
using platform::Date;

constexpr Date now{1000};

Date in(double seconds) { return Date{now.sinceReferenceDate + seconds}; }

HostSessionSnapshot withPairing(hostcore::PairingWindowSnapshot pairing) {
    HostSessionSnapshot s;
    s.hostName = "工作室";
    s.pairing = std::move(pairing);
    return s;
}

hostcore::PairingWindowSnapshot noCode(PairingAttemptStatus attempt,
                                       std::optional<PairingFailureReason> lastFailure = std::nullopt) {
    hostcore::PairingWindowSnapshot p;
    p.isOpen = true;
    p.attempt = std::move(attempt);
    p.lastFailure = std::move(lastFailure);
    return p;
}

TEST(PairingContentTest, StateTableChoosesPanelStatusIconAndButtons) {
    struct Case {
        std::string name;
        hostcore::PairingWindowSnapshot pairing;
        Panel panel;
        std::optional<std::string> picture; // attempt display only; none = progress indicator
        std::string line;
        std::string statusSymbol;
        ContentColor statusColor;
        std::string status; // empty: no status line
        bool regenerate;
        std::string close;
    };
    hostcore::PairingWindowSnapshot lockedWithCode = noCode(PairingAttemptStatus::failed("小明", PairingFailureReason::codeMismatch()));
    lockedWithCode.code = security::PairingCode(42917);
    lockedWithCode.expiresAt = in(60);
    lockedWithCode.lockedOutUntil = in(300);
    hostcore::PairingWindowSnapshot codeSucceeded = noCode(PairingAttemptStatus::succeeded("小明"));
    codeSucceeded.code = security::PairingCode(42917);
    hostcore::PairingWindowSnapshot lockedSucceeded = noCode(PairingAttemptStatus::succeeded("小明"));
    lockedSucceeded.lockedOutUntil = in(10);
    hostcore::PairingWindowSnapshot codeWaiting = noCode(PairingAttemptStatus::waitingForDevice());
    codeWaiting.code = security::PairingCode(42917);
    codeWaiting.expiresAt = in(60);

    const std::vector<Case> cases = {
        {"lockout with a code too", lockedWithCode, Panel::lockoutCountdown, {}, "",
         "exclamationmark.triangle.fill", ContentColor::orange, "「小明」配對失敗：配對碼不符，或連線可能遭到攔截。 請使用新的配對碼。",
         false, "關閉"},
        {"lockout, succeeded", lockedSucceeded, Panel::lockoutCountdown, {}, "", "checkmark.circle.fill",
         ContentColor::green, "已與「小明」完成配對。", false, "完成"},
        {"code, succeeded", codeSucceeded, Panel::codeDisplay, {}, "", "checkmark.circle.fill",
         ContentColor::green, "已與「小明」完成配對。", false, "完成"},
        // The header already says where to type the code.
        {"code, waiting", codeWaiting, Panel::codeDisplay, {}, "", "info.circle", ContentColor::secondary, "", false,
         "關閉"},
        {"in progress", noCode(PairingAttemptStatus::inProgress("小明")), Panel::attemptDisplay, std::nullopt,
         "「小明」正在配對…", "info.circle", ContentColor::secondary, "「小明」正在驗證配對碼…", false, "關閉"},
        {"awaiting approval", noCode(PairingAttemptStatus::awaitingApproval("小明")), Panel::attemptDisplay,
         "hand.raised.fill", "請在提示視窗中允許「小明」", "info.circle", ContentColor::secondary,
         "請確認是否允許「小明」。", false, "關閉"},
        {"succeeded", noCode(PairingAttemptStatus::succeeded("小明")), Panel::attemptDisplay,
         "checkmark.circle.fill", "已配對「小明」", "checkmark.circle.fill", ContentColor::green,
         "已與「小明」完成配對。", false, "完成"},
        {"failed", noCode(PairingAttemptStatus::failed(std::nullopt, PairingFailureReason::timedOut())),
         Panel::attemptDisplay, "number.circle", "沒有有效的配對碼", "exclamationmark.triangle.fill",
         ContentColor::orange, "配對失敗：配對逾時。", true, "關閉"},
        {"waiting after a failure",
         noCode(PairingAttemptStatus::waitingForDevice(), PairingFailureReason::disconnected()),
         Panel::attemptDisplay, "number.circle", "沒有有效的配對碼", "exclamationmark.triangle.fill",
         ContentColor::orange, "上一次嘗試失敗：iPhone 在配對完成前中斷了連線。 請使用新的配對碼。", true, "關閉"},
        {"waiting, no failure", noCode(PairingAttemptStatus::waitingForDevice()), Panel::attemptDisplay,
         "number.circle", "沒有有效的配對碼", "info.circle", ContentColor::secondary, "", true, "關閉"},
        // The panel says the code expired; the status line does not say it again.
        {"expired", noCode(PairingAttemptStatus::expired()), Panel::attemptDisplay, "clock.badge.xmark",
         "配對碼已過期", "info.circle", ContentColor::secondary, "", true, "關閉"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto content = PairingContent::make(withPairing(c.pairing), now);
        EXPECT_EQ(content.panel, c.panel);
        if (c.panel == Panel::attemptDisplay) {
            EXPECT_EQ(content.attemptSymbol, c.picture);
            EXPECT_EQ(content.attemptLine, c.line);
        }
        EXPECT_EQ(content.statusSymbol, c.statusSymbol);
        EXPECT_EQ(content.statusColor, c.statusColor);
        EXPECT_EQ(content.statusText, c.status);
        EXPECT_EQ(content.showsRegenerate, c.regenerate);
        EXPECT_EQ(content.closeTitle, c.close);
        // Return closes only through "完成", Escape only through "關閉".
        const bool done = c.close == "完成";
        EXPECT_EQ(content.actionForKey(WindowKey::returnKey), done ? std::optional(Action::close) : std::nullopt);
        EXPECT_EQ(content.actionForKey(WindowKey::escape), done ? std::nullopt : std::optional(Action::close));
        EXPECT_EQ(content.actionForKey(WindowKey::space), std::nullopt);
    }
}

// Every text the window shows at once, header to buttons.
std::vector<std::string> shownTexts(const PairingContent& c) {
    std::vector<std::string> texts{c.title, c.instruction, c.statusText, c.note, c.closeTitle};
    if (c.panel == Panel::attemptDisplay) {
        texts.push_back(c.attemptLine);
    }
    if (c.panel == Panel::codeDisplay && c.barContent) {
        texts.push_back(c.barContent->text);
    }
    if (c.showsRegenerate) {
        texts.push_back(c.regenerateTitle);
    }
    return texts;
}

std::size_t occurrences(const std::vector<std::string>& texts, const std::string& word) {
    std::size_t count = 0;
    for (const auto& text : texts) {
        for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size())) {
            ++count;
        }
    }
    return count;
}

TEST(PairingContentTest, TheWindowSaysTheInstructionAndTheExpiryOnce) {
    hostcore::PairingWindowSnapshot waiting = noCode(PairingAttemptStatus::waitingForDevice());
    waiting.code = security::PairingCode(42917);
    waiting.expiresAt = in(60);
    const auto shown = shownTexts(PairingContent::make(withPairing(waiting), now));
    EXPECT_EQ(occurrences(shown, "輸入"), 1u);
    EXPECT_EQ(occurrences(shown, "選擇"), 1u);

    const auto expired = shownTexts(PairingContent::make(withPairing(noCode(PairingAttemptStatus::expired())), now));
    EXPECT_EQ(occurrences(expired, "過期"), 1u);
    EXPECT_EQ(occurrences(expired, "產生新配對碼"), 1u) << "the way out is offered";
}

TEST(PairingContentTest, FixedTextsAndTheHostNameInTheInstruction) {
    const auto c = PairingContent::make(withPairing(noCode(PairingAttemptStatus::waitingForDevice())), now);
    EXPECT_EQ(c.title, "配對新的 iPhone");
    EXPECT_EQ(c.headerSymbol, "iphone.and.arrow.forward");
    EXPECT_EQ(c.instruction, "在 iPhone 上打開 Druvel，選擇「工作室」，然後輸入下面的配對碼。");
    EXPECT_EQ(c.note, "配對碼只能使用一次。連續失敗 5 次會暫停配對 5 分鐘。");
    EXPECT_EQ(c.regenerateTitle, "產生新配對碼");
    EXPECT_EQ(c.redrawInterval, std::nullopt);
}

TEST(PairingContentTest, CodeIsShownInGroupsAndSpelledOutForAccessibility) {
    struct Case {
        std::uint32_t value;
        std::string text;
        std::string accessible;
    };
    for (const auto& c : std::vector<Case>{{7, "000 007", "配對碼 0 0 0 0 0 7"},
                                           {42917, "042 917", "配對碼 0 4 2 9 1 7"},
                                           {999999, "999 999", "配對碼 9 9 9 9 9 9"}}) {
        auto pairing = noCode(PairingAttemptStatus::waitingForDevice());
        pairing.code = security::PairingCode(c.value);
        const auto content = PairingContent::make(withPairing(pairing), now);
        EXPECT_EQ(content.panel, Panel::codeDisplay);
        EXPECT_EQ(content.codeText, c.text);
        EXPECT_EQ(content.codeAccessibleName, c.accessible);
        EXPECT_FALSE(content.bar) << "no expiry, no bar";
    }
}

TEST(PairingContentTest, CountdownBarAtTheEdges) {
    struct Case {
        double remaining;
        double fraction;
        ContentColor color;
        std::string text;
    };
    const std::vector<Case> cases = {
        {19.2, 19.2 / 120, ContentColor::orange, "剩餘 0:20"},
        {20, 20.0 / 120, ContentColor::accent, "剩餘 0:20"},
        {125, 1.0, ContentColor::accent, "剩餘 2:05"},
        {0.3, 0.3 / 120, ContentColor::orange, "剩餘 0:01"},
        {-4, 0.0, ContentColor::orange, "剩餘 0:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.remaining);
        auto pairing = noCode(PairingAttemptStatus::waitingForDevice());
        pairing.code = security::PairingCode(1);
        pairing.expiresAt = in(c.remaining);
        const auto content = PairingContent::make(withPairing(pairing), now);
        ASSERT_TRUE(content.bar && content.barContent);
        EXPECT_EQ(content.bar->total, 120);
        EXPECT_EQ(content.redrawInterval, 0.5);
        EXPECT_NEAR(content.barContent->fraction, c.fraction, 1e-9);
        EXPECT_EQ(content.barContent->color, c.color);
        EXPECT_EQ(content.barContent->text, c.text);
        // The bar is redrawn from the same record at a later moment.
        EXPECT_EQ(content.bar->content(now), *content.barContent);
    }
    // A NaN deadline reads as passed instead of reaching an undefined conversion.
    const CountdownBar broken{Date{std::numeric_limits<double>::quiet_NaN()}, 120};
    EXPECT_EQ(broken.content(now).text, "剩餘 0:00");
    EXPECT_EQ(broken.content(now).fraction, 0.0);
}

TEST(PairingContentTest, LockoutCountdownRoundsUpAndStopsAtZero) {
    for (const auto& [remaining, text] : std::vector<std::pair<double, std::string>>{
             {299.4, "請於 5:00 後再試"}, {60, "請於 1:00 後再試"}, {0.1, "請於 0:01 後再試"},
             {0, "請於 0:00 後再試"}, {-30, "請於 0:00 後再試"}}) {
        SCOPED_TRACE(remaining);
        auto pairing = noCode(PairingAttemptStatus::waitingForDevice());
        pairing.lockedOutUntil = in(remaining);
        const auto content = PairingContent::make(withPairing(pairing), now);
        EXPECT_EQ(content.panel, Panel::lockoutCountdown);
        EXPECT_EQ(content.lockoutSymbol, "lock.fill");
        EXPECT_EQ(content.lockoutTitle, "嘗試次數過多");
        EXPECT_EQ(content.lockoutText, text);
        EXPECT_EQ(content.redrawInterval, 1.0);
    }
}

TEST(PairingContentTest, ClientNamesAreShownAsPlainPeerText) {
    const auto c = PairingContent::make(
        withPairing(noCode(PairingAttemptStatus::succeeded("小明\u202E\n的 iPhone"))), now);
    EXPECT_EQ(c.attemptLine, "已配對「小明的 iPhone」");
    EXPECT_EQ(c.statusText.find('\n'), std::string::npos);
    EXPECT_EQ(c.statusText.find("\u202E"), std::string::npos);
    EXPECT_EQ(c.bounceKey, "小明的 iPhone");
}

class PairingActionsTest : public ::testing::Test {
protected:
    std::shared_ptr<HostAppModel> makeModel(bool withController) {
        HostAppModel::Dependencies deps;
        if (withController) {
            deps.controller = controller;
        }
        deps.mainQueue = mainQueue;
        deps.defaults = std::make_shared<platform::InMemoryPreferencesStore>();
        deps.windowBackend = backend;
        auto model = HostAppModel::make(std::move(deps));
        backend->presenter = &model->windows();
        return model;
    }

    testsupport::ManualExecutor executor;
    std::shared_ptr<platform::SerialQueue> mainQueue = executor.makeQueue("main");
    std::shared_ptr<testsupport::FakeHostControllerPort> controller =
        std::make_shared<testsupport::FakeHostControllerPort>();
    std::shared_ptr<testsupport::FakeWindowBackend> backend = std::make_shared<testsupport::FakeWindowBackend>();
};

TEST_F(PairingActionsTest, RegenerateReachesTheControllerOnlyWhileTheButtonIsShown) {
    auto model = makeModel(true);
    struct Case {
        std::string name;
        hostcore::PairingWindowSnapshot pairing;
        bool calls;
    };
    auto withCode = noCode(PairingAttemptStatus::waitingForDevice());
    withCode.code = security::PairingCode(5);
    auto locked = noCode(PairingAttemptStatus::expired());
    locked.lockedOutUntil = in(30);
    const std::vector<Case> cases = {
        {"expired", noCode(PairingAttemptStatus::expired()), true},
        {"waiting", noCode(PairingAttemptStatus::waitingForDevice()), true},
        {"code present", withCode, false},
        {"locked out", locked, false},
        {"in progress", noCode(PairingAttemptStatus::inProgress("小明")), false},
        {"awaiting approval", noCode(PairingAttemptStatus::awaitingApproval("小明")), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        controller->takeCalls();
        perform(*model, PairingContent::make(withPairing(c.pairing), now), Action::regenerateCode);
        EXPECT_EQ(controller->takeCalls(), c.calls ? std::vector<std::string>{"regenerateCode"}
                                                   : std::vector<std::string>{});
    }

    // Without a controller the shown button does nothing at all.
    auto orphan = makeModel(false);
    controller->takeCalls();
    perform(*orphan, PairingContent::make(withPairing(noCode(PairingAttemptStatus::expired())), now),
            Action::regenerateCode);
    EXPECT_TRUE(controller->calls().empty());
}

TEST_F(PairingActionsTest, CloseEndsThePairingWindowOfTheController) {
    auto model = makeModel(true);
    model->openPairingWindow();
    controller->takeCalls();
    const auto content = PairingContent::make(withPairing(noCode(PairingAttemptStatus::waitingForDevice())), now);
    perform(*model, content, *content.actionForKey(WindowKey::escape));
    executor.runUntilIdle();
    EXPECT_EQ(controller->takeCalls(), std::vector<std::string>{"closePairingWindow"});
}

} // namespace
} // namespace druvel::ui
