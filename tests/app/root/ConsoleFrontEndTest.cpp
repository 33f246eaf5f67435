#include "app/root/ConsoleFrontEnd.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

namespace druvel::root {
namespace {

using hostcore::HostSessionSnapshot;

class ConsoleFrontEndTest : public ::testing::Test {
protected:
    ConsoleFrontEndTest()
        : console(controls(), [this](const std::string& line) { lines.push_back(line); },
                  [](platform::Date date) { return "t" + std::to_string(static_cast<long long>(date.sinceReferenceDate)); }) {}

    ConsoleFrontEnd::Controls controls() {
        ConsoleFrontEnd::Controls c;
        c.openPairingWindow = [this] { calls.push_back("open"); };
        c.regenerateCode = [this] { calls.push_back("regenerate"); };
        c.closePairingWindow = [this] { calls.push_back("close"); };
        c.resolveApproval = [this](protocol::UUID id, bool allow) {
            calls.push_back((allow ? "allow " : "refuse ") + id.text());
        };
        c.quit = [this] { calls.push_back("quit"); };
        return c;
    }
    std::vector<std::string> take() { return std::exchange(lines, {}); }

    static HostSessionSnapshot listeningSnapshot() {
        HostSessionSnapshot s;
        s.hostName = "Studio";
        s.fingerprint = "deadbeef";
        s.listener = hostcore::HostListenerStatus::listening(57890);
        s.appendEvent({1, platform::Date{10}, "開始在 UDP 57890 監聽"});
        return s;
    }
    static hostcore::PairingApprovalRequest approval(std::uint8_t seed) {
        hostcore::PairingApprovalRequest request;
        request.id.bytes.fill(seed);
        request.clientName = "Anna";
        request.deviceModel = "iPhone15,2";
        request.fingerprint = "01020304";
        request.deadline = platform::Date{70};
        return request;
    }

    std::vector<std::string> lines;
    std::vector<std::string> calls;
    ConsoleFrontEnd console;
};

TEST_F(ConsoleFrontEndTest, PrintsEachEventLineOnceAndTheListeningLineWhenItChanges) {
    auto s = listeningSnapshot();
    console.show(s);
    EXPECT_EQ(take(), (std::vector<std::string>{
                          "[t10] 開始在 UDP 57890 監聽",
                          "Listening on UDP port 57890 as \"Studio\" (fingerprint deadbeef). Type p and Enter to pair a device."}));
    console.show(s);
    EXPECT_TRUE(take().empty());

    s.appendEvent({2, platform::Date{11}, "a"});
    s.appendEvent({3, platform::Date{12}, "b"});
    s.listener = hostcore::HostListenerStatus::failed("failed(\"boom\")");
    console.show(s);
    EXPECT_EQ(take(), (std::vector<std::string>{"[t11] a", "[t12] b", "Not listening: failed(\"boom\")"}));
}

TEST_F(ConsoleFrontEndTest, ShowsTheCodeWithItsExpiryAndTheWindowClosing) {
    auto s = listeningSnapshot();
    console.show(s);
    take();
    console.handleLine("p\n");
    EXPECT_EQ(calls, (std::vector<std::string>{"open"}));

    s.pairing.isOpen = true;
    s.pairing.code = security::PairingCode(42);
    s.pairing.expiresAt = platform::Date{130};
    console.show(s);
    EXPECT_EQ(take(), (std::vector<std::string>{"Pairing code: 000 042 (valid until t130)"}));
    console.show(s);
    EXPECT_TRUE(take().empty());

    s.pairing = {};
    s.pairing.lockedOutUntil = platform::Date{400};
    console.show(s);
    EXPECT_EQ(take(), (std::vector<std::string>{"Pairing is locked after too many wrong codes, until t400.",
                                                "The pairing window is closed."}));
}

TEST_F(ConsoleFrontEndTest, AsksOnceForEachApprovalAndAnswersTheOneAsked) {
    auto s = listeningSnapshot();
    console.handleLine("y");
    EXPECT_EQ(take(), (std::vector<std::string>{"No device is waiting for approval."}));

    s.approval = approval(0x11);
    console.show(s);
    const auto asked = take();
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[2], "Allow \"Anna\" (iPhone15,2) with fingerprint 01020304 to pair with this computer? "
                        "Type y or n and Enter (refused automatically at t70).");
    console.handleLine(" Y ");
    EXPECT_EQ(calls, (std::vector<std::string>{"allow " + approval(0x11).id.text()}));
    // A snapshot published before the controller took the answer does not ask again.
    console.show(s);
    EXPECT_TRUE(take().empty());

    // A request that ends unanswered says so; a new one is asked anew.
    s.approval = approval(0x22);
    console.show(s);
    EXPECT_EQ(take().size(), 1u);
    s.approval.reset();
    console.show(s);
    EXPECT_EQ(take(), (std::vector<std::string>{"The approval request has ended."}));
    console.handleLine("n");
    EXPECT_EQ(calls.size(), 1u);
}

TEST(ConsoleStoppingLineTest, NamesWhyTheHostStops) {
    using Cause = ConsoleFrontEnd::StopCause;
    const struct {
        Cause cause;
        const char* line;
    } rows[] = {
        {{Cause::Kind::quitTyped}, "Stopping (you typed q)..."},
        {{Cause::Kind::signal, SIGTERM}, "Stopping (Terminated)..."},
        {{Cause::Kind::signal, SIGINT}, "Stopping (Interrupt)..."},
        {{Cause::Kind::signal, SIGHUP}, "Stopping (Hangup)..."},
        {{Cause::Kind::displayLost}, "Stopping (the display went away)..."},
        {{Cause::Kind::signal, SIGUSR1}, "Stopping (signal 10)..."},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(ConsoleFrontEnd::stoppingLine(row.cause), row.line);
    }
}

TEST_F(ConsoleFrontEndTest, CommandsAndAnythingElse) {
    for (const auto* line : {"r", "c", "q", "", "   "}) {
        console.handleLine(line);
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"regenerate", "close", "quit"}));
    EXPECT_TRUE(take().empty());
    for (const auto* line : {"x", "pairing", "h"}) {
        console.handleLine(line);
    }
    EXPECT_EQ(take(), std::vector<std::string>(3, ConsoleFrontEnd::helpText()));
    EXPECT_EQ(calls.size(), 3u);
}

} // namespace
} // namespace druvel::root
