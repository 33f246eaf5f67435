#include "app/root/SingleInstanceLock.h"
#include "app/root/TestHarness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

// This test program counts as a test harness through the marker, as every test program may.
extern "C" const int druvel_test_harness_marker = 1;

namespace druvel::root {
namespace {

TEST(TestHarnessTest, AnyVariablePresentOrTheMarkerMarksAHarness) {
    struct Case {
        std::set<std::string> variables;
        bool environmentEmpty;
        bool marker;
        bool expected;
    };
    const Case cases[] = {
        {{"XCTestConfigurationFilePath"}, false, false, true},
        {{"XCTestBundlePath"}, false, false, true},
        {{"XCTestSessionIdentifier"}, false, false, true},
        {{"XCTestBundleInjectPath"}, false, false, true},
        {{"DRUVEL_TEST_HARNESS"}, false, false, true},
        {{"HOME", "DISPLAY"}, false, false, false},
        {{"HOME"}, false, true, true},
        {{}, true, true, true},
        {{}, true, false, false},
    };
    for (const Case& c : cases) {
        const bool answer = detectTestHarness(
            [&](std::string_view name) { return c.variables.contains(std::string(name)); }, c.environmentEmpty,
            c.marker);
        EXPECT_EQ(answer, c.expected) << (c.variables.empty() ? "(none)" : *c.variables.begin());
    }
}

TEST(TestHarnessTest, LinkedMarkerIsSeenByTheProcessWideAnswer) {
    EXPECT_TRUE(isRunningTests());
}

TEST(SingleInstanceLockTest, PathUsesTheRuntimeFolderOrTmp) {
    EXPECT_EQ(SingleInstanceLock::pathFor("/run/user/1000", 1000), "/run/user/1000/druvel-1000.lock");
    EXPECT_EQ(SingleInstanceLock::pathFor(nullptr, 7), "/tmp/druvel-7.lock");
    EXPECT_EQ(SingleInstanceLock::pathFor("", 7), "/tmp/druvel-7.lock");
    EXPECT_EQ(SingleInstanceLock::pathFor("relative/dir", 7), "/tmp/druvel-7.lock");
}

TEST(SingleInstanceLockTest, SecondHolderIsRefusedUntilTheFirstGoes) {
    std::string folder = (std::filesystem::temp_directory_path() / "druvel-lock-XXXXXX").string();
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    const std::filesystem::path path = std::filesystem::path(folder) / "druvel-1.lock";
    {
        auto first = SingleInstanceLock::acquire(path);
        ASSERT_TRUE(first);
        EXPECT_FALSE(SingleInstanceLock::acquire(path));
        // Moving the lock keeps it held.
        SingleInstanceLock moved = std::move(*first);
        first.reset();
        EXPECT_FALSE(SingleInstanceLock::acquire(path));
    }
    EXPECT_TRUE(SingleInstanceLock::acquire(path));
    EXPECT_NE(SingleInstanceLock::heldMessage(path).find(path.string()), std::string::npos);
    std::filesystem::remove_all(folder);
}

TEST(SingleInstanceLockTest, UnusableFolderThrows) {
    EXPECT_THROW(SingleInstanceLock::acquire("/nonexistent-druvel-folder/x.lock"), std::system_error);
}

} // namespace
} // namespace druvel::root
