#include "tests/app/session/ControllerHarness.h"

#include <cstdio>

namespace druvel::session::test {
namespace {

constexpr std::uint64_t second = 1'000'000;
const std::string windowOpened = "配對視窗已開啟（120 秒）";
const std::string lockoutLine = "配對失敗次數過多，暫停配對 300 秒";

// The real code issuer on virtual time behind the controller.
class PairingWindow : public ControllerHarness {
protected:
    PairingWindow() : ControllerHarness(true) { startListening(); }

    void open() {
        controller->openPairingWindow();
        run();
    }
    void regenerate() {
        controller->regenerateCode();
        run();
    }
    void close() {
        controller->closePairingWindow();
        run();
    }
    long count(const std::string& text) const {
        const auto texts = eventTexts();
        return std::count(texts.begin(), texts.end(), text);
    }
    const hostcore::PairingWindowSnapshot& pairing() const { return snapshot().pairing; }
    std::string pm() const {
        const auto updates = listener->updates();
        if (updates.empty() || !updates.back()) {
            return "";
        }
        return updates.back()->txtRecord.at("pm");
    }
    // Every advertisement sent so far says "pm" = "1" exactly when a code can be used, and the
    // latest one agrees with the issuer and the shown code now.
    void expectAdvertisementFollowsCode() const {
        EXPECT_EQ(pm(), pairingIssuer->hasActiveCode() ? "1" : "0");
        EXPECT_EQ(pairingIssuer->hasActiveCode(), pairing().code.has_value());
    }
    // No event line carries the code.
    void expectCodeNotInEvents(const security::PairingCode& code) const {
        char digits[8];
        std::snprintf(digits, sizeof digits, "%06u", static_cast<unsigned>(code.value));
        for (const auto& text : eventTexts()) {
            EXPECT_EQ(text.find(digits), std::string::npos) << text;
        }
    }
    void lockOut() {
        for (int i = 0; i < 5; ++i) {
            pairingIssuer->recordFailure();
        }
        ASSERT_TRUE(pairingIssuer->isLockedOut());
    }
};

TEST_F(PairingWindow, OpeningAgainKeepsTheCodeAndRegeneratingRenewsItsExpiry) {
    open();
    ASSERT_TRUE(pairing().code);
    EXPECT_TRUE(pairing().isOpen);
    EXPECT_EQ(pairing().attempt, hostcore::PairingAttemptStatus::waitingForDevice());
    const auto first = *pairing().code;
    const auto expiry = pairing().expiresAt;
    expectAdvertisementFollowsCode();
    EXPECT_EQ(pm(), "1");

    executor.advance(60 * second);
    run();
    open();
    EXPECT_EQ(pairing().code, first);
    EXPECT_EQ(pairing().expiresAt, expiry);
    EXPECT_EQ(count(windowOpened), 1);

    regenerate();
    ASSERT_TRUE(pairing().code);
    EXPECT_EQ(count(windowOpened), 2);
    expectCodeNotInEvents(first);
    expectCodeNotInEvents(*pairing().code);

    // The first code's timer no longer expires anything; the new code lasts 120 s from now.
    executor.advance(60 * second);
    run();
    EXPECT_TRUE(pairing().code);
    EXPECT_EQ(count("配對碼已過期"), 0);
    executor.advance(60 * second - 1);
    run();
    EXPECT_TRUE(pairing().code);
    executor.advance(1);
    run();
    EXPECT_FALSE(pairing().code);
    EXPECT_EQ(count("配對碼已過期"), 1);
}

TEST_F(PairingWindow, TheCodeExpiresAfter120SecondsWhileTheWindowStaysOpen) {
    open();
    executor.advance(120 * second - 1);
    run();
    EXPECT_TRUE(pairing().code);
    executor.advance(1);
    run();
    EXPECT_TRUE(pairing().isOpen);
    EXPECT_FALSE(pairing().code);
    EXPECT_FALSE(pairing().expiresAt);
    EXPECT_EQ(pairing().attempt, hostcore::PairingAttemptStatus::expired());
    EXPECT_EQ(eventTexts().back(), "配對碼已過期");
    EXPECT_EQ(pm(), "0");
    expectAdvertisementFollowsCode();
    EXPECT_EQ(published.back().pairing, pairing());

    // Opening the still open window without a code issues a new one.
    open();
    EXPECT_TRUE(pairing().code);
    EXPECT_EQ(pairing().attempt, hostcore::PairingAttemptStatus::waitingForDevice());
    EXPECT_EQ(count(windowOpened), 2);
    EXPECT_EQ(pm(), "1");
    expectAdvertisementFollowsCode();
}

TEST_F(PairingWindow, ClosingWithdrawsTheCodeWithoutAnEvent) {
    open();
    const auto events = eventTexts().size();
    const auto revokedCode = *pairing().code;
    close();
    EXPECT_FALSE(pairing().isOpen);
    EXPECT_FALSE(pairing().code);
    EXPECT_FALSE(pairingIssuer->consume());
    EXPECT_EQ(eventTexts().size(), events);
    EXPECT_EQ(pm(), "0");
    // Its expiry timer is gone with it.
    executor.advance(120 * second);
    run();
    EXPECT_EQ(count("配對碼已過期"), 0);
    expectCodeNotInEvents(revokedCode);
}

TEST_F(PairingWindow, OpeningDuringALockoutShowsTheLockoutAgainAndNoCode) {
    lockOut();
    open();
    EXPECT_TRUE(pairing().isOpen);
    EXPECT_FALSE(pairing().code);
    ASSERT_TRUE(pairing().lockedOutUntil);
    EXPECT_EQ(eventTexts().back(), lockoutLine);
    EXPECT_EQ(count(windowOpened), 0);
    EXPECT_EQ(pm(), "0");

    executor.advance(100 * second);
    run();
    regenerate();
    EXPECT_FALSE(pairing().code);
    // The lockout line again, with the issuer's remaining 200 s rather than another 300.
    EXPECT_EQ(eventTexts().back(), "配對失敗次數過多，暫停配對 200 秒");
    expectAdvertisementFollowsCode();

    // The lockout ends 200.5 s after it was shown again, and the open window gets a code.
    executor.advance(200 * second + 499'999);
    run();
    EXPECT_TRUE(pairing().lockedOutUntil);
    EXPECT_FALSE(pairing().code);
    executor.advance(1);
    run();
    EXPECT_FALSE(pairing().lockedOutUntil);
    EXPECT_TRUE(pairing().code);
    EXPECT_EQ(eventTexts().back(), windowOpened);
    EXPECT_EQ(pm(), "1");
}

TEST_F(PairingWindow, ALockoutEndingWithTheWindowClosedIssuesNothing) {
    lockOut();
    open();
    const auto lockedUntil = pairing().lockedOutUntil;
    close();
    EXPECT_EQ(pairing().lockedOutUntil, lockedUntil);
    const auto events = eventTexts().size();
    const auto updates = listener->updates().size();

    executor.advance(300 * second + 500'000);
    run();
    EXPECT_FALSE(pairing().lockedOutUntil);
    EXPECT_FALSE(pairing().code);
    EXPECT_FALSE(pairing().isOpen);
    EXPECT_EQ(eventTexts().size(), events);
    EXPECT_EQ(listener->updates().size(), updates);
    EXPECT_FALSE(pairingIssuer->hasActiveCode());
}

TEST_F(PairingWindow, StopWithdrawsTheCodeAndItsTimers) {
    open();
    stopController();
    EXPECT_FALSE(pairingIssuer->hasActiveCode());
    const auto events = eventTexts().size();
    executor.advance(400 * second);
    run();
    EXPECT_EQ(eventTexts().size(), events);
}

} // namespace
} // namespace druvel::session::test
