// Text focus through the whole host: a GTK window with an entry, a password entry and a multi-line
// view runs on the host's screen and reaches the accessibility bus of the test's session bus (its
// first call starts the bus launcher and the registry); a client that negotiated text-focus reports
// is told the kind of each field the test focuses, and a client that did not is told nothing.

#include "tests/e2e/ChildProcess.h"
#include "tests/e2e/DesktopEndToEndFixture.h"

#include <unistd.h>

#include <thread>

namespace druvel::e2e {
namespace {

using namespace std::chrono_literals;
using protocol::TextInputFocus;
using protocol::TextInputKind;

std::optional<std::string> missingTextFocusTool() {
    for (const char* program : {"/usr/bin/python3", "/usr/libexec/at-spi-bus-launcher"}) {
        if (access(program, X_OK) != 0) {
            return std::string("missing ") + program;
        }
    }
    return std::nullopt;
}

TEST_F(DesktopEndToEndTest, TextFocusReportsFollowTheFocusedGtkField) {
    const auto missing = missingTextFocusTool();
    DRUVEL_REQUIRE_OR_SKIP(!missing, *missing);
    ChildProcess window({"/usr/bin/python3", std::string(DRUVEL_TEST_DATA_DIR) + "/gtk-text-fields.py"},
                        {"DISPLAY=" + display(), "NO_AT_BRIDGE=0", "GTK_A11Y=atspi"});
    ASSERT_TRUE(window.started());
    ASSERT_EQ(window.readLine(60), "ready") << "the GTK window did not come up";

    ASSERT_NO_FATAL_FAILURE(connectWith(protocol::FeatureFlags::textInputFocus));
    EXPECT_TRUE(helloAck().features.contains(protocol::FeatureFlags::textInputFocus));
    const auto displayID = helloAck().activeDisplay;

    struct Field {
        const char* name;
        TextInputKind kind;
    };
    // Each field is focused twice in a row of different fields, so each report is a change.
    for (const Field field : {Field{"password", TextInputKind::secure}, Field{"text", TextInputKind::multiLine},
                              Field{"entry", TextInputKind::singleLine}, Field{"password", TextInputKind::secure}}) {
        SCOPED_TRACE(field.name);
        const std::size_t before = testclient::messagesIn<TextInputFocus>(client->events()).size();
        ASSERT_EQ(window.ask(std::string("focus ") + field.name), "ok");
        const bool reported = client->waitUntil(
            [&](const auto& events) {
                const auto reports = testclient::messagesIn<TextInputFocus>(events);
                return reports.size() > before && reports.back().kind == field.kind;
            },
            step);
        const auto reports = testclient::messagesIn<TextInputFocus>(client->events());
        ASSERT_TRUE(reported) << "last report kind: "
                              << (reports.empty() ? -1 : static_cast<int>(reports.back().kind));
        const TextInputFocus& report = reports.back();
        EXPECT_EQ(report.displayID, displayID);
        ASSERT_TRUE(report.elementRect.has_value());
        EXPECT_GT(report.elementRect->size.width, 0);
        EXPECT_GT(report.elementRect->size.height, 0);
        // The host numbers its reports upwards.
        for (std::size_t i = 1; i < reports.size(); ++i) {
            EXPECT_GT(reports[i].sequence, reports[i - 1].sequence);
        }
    }
    ASSERT_NO_FATAL_FAILURE(sayGoodbye());
    client.reset();

    // Without the feature no report comes, though the focus moves.
    ASSERT_NO_FATAL_FAILURE(connectWith({}));
    EXPECT_FALSE(helloAck().features.contains(protocol::FeatureFlags::textInputFocus));
    ASSERT_EQ(window.ask("focus entry"), "ok");
    ASSERT_EQ(window.ask("focus text"), "ok");
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(testclient::messagesIn<TextInputFocus>(client->events()).empty());
}

} // namespace
} // namespace druvel::e2e
