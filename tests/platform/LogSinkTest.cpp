#include "platform/LogSink.h"

#include <gtest/gtest.h>

#include <string>

namespace druvel::platform {
namespace {

// What one category's default sink writes to standard error for one line of each level.
std::string written(bool verbose) {
    setStandardErrorLogVerbose(verbose);
    const LogSink log = standardErrorLog("session");
    testing::internal::CaptureStderr();
    log(LogLevel::debug, "debug line");
    log(LogLevel::info, "「Ada」已連線");
    log(LogLevel::error, "could not update paired peer");
    std::string text = testing::internal::GetCapturedStderr();
    setStandardErrorLogVerbose(false);
    return text;
}

// An info line is what the interface already shows (each event line is in the console's output
// and the windows' event log): by default standard error carries only errors, and --verbose adds
// the info lines. Debug lines are never written.
TEST(LogSinkTest, StandardErrorHasErrorsAlwaysAndInfoOnlyWhenVerbose) {
    EXPECT_EQ(written(false), "[dev.druvel.host:session] error: could not update paired peer\n");
    EXPECT_EQ(written(true), "[dev.druvel.host:session] 「Ada」已連線\n"
                             "[dev.druvel.host:session] error: could not update paired peer\n");
    EXPECT_FALSE(standardErrorLogVerbose());
}

} // namespace
} // namespace druvel::platform
