#include "app/root/SingleInstanceLock.h"
#include "app/root/TestHarness.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

TEST(SingleInstanceLockTest, PathIsAPrivateStateFolderNeverTmp) {
    struct Case {
        const char* state;
        const char* home;
        const char* expected;
    };
    const Case cases[] = {
        {"/s", "/h", "/s/druvel/druvel-7.lock"},
        {nullptr, "/h", "/h/.local/state/druvel/druvel-7.lock"},
        {"relative/state", "/h", "/h/.local/state/druvel/druvel-7.lock"},
        {"", "/h", "/h/.local/state/druvel/druvel-7.lock"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SingleInstanceLock::pathFor(c.state, c.home, 7), c.expected) << c.expected;
    }
    EXPECT_THROW(SingleInstanceLock::pathFor(nullptr, nullptr, 7), std::system_error);
    EXPECT_THROW(SingleInstanceLock::pathFor("", "home", 7), std::system_error);
}

std::filesystem::path makeFolder() {
    std::string folder = (std::filesystem::temp_directory_path() / "druvel-lock-XXXXXX").string();
    return ::mkdtemp(folder.data()) != nullptr ? folder : std::string();
}

TEST(SingleInstanceLockTest, TheStateFolderIsCreatedPrivate) {
    const std::filesystem::path folder = makeFolder();
    ASSERT_FALSE(folder.empty());
    const auto path = SingleInstanceLock::pathFor(nullptr, (folder / "home").c_str(), 7);
    ASSERT_TRUE(SingleInstanceLock::acquire(path));
    struct stat info {};
    ASSERT_EQ(::stat(path.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, ::getuid());
    std::filesystem::remove_all(folder);
}

// Where another user could have put something first, the host refuses rather than share it: a
// folder others can write to, a file of another owner (made with root's rights where the test has
// them), and a symbolic link.
TEST(SingleInstanceLockTest, AFolderOrFileNotTheUsersOwnIsRefused) {
    const std::filesystem::path folder = makeFolder();
    ASSERT_FALSE(folder.empty());
    const auto shared = folder / "shared";
    std::filesystem::create_directory(shared);
    ::chmod(shared.c_str(), 01777);
    EXPECT_THROW(SingleInstanceLock::acquire(shared / "druvel-7.lock"), std::system_error);

    const auto target = folder / "target";
    std::ofstream(target).put('x');
    std::filesystem::create_symlink(target, folder / "link.lock");
    EXPECT_THROW(SingleInstanceLock::acquire(folder / "link.lock"), std::system_error);

    if (::geteuid() == 0) {
        const auto foreign = folder / "foreign.lock";
        std::ofstream(foreign).put('x');
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        EXPECT_THROW(SingleInstanceLock::acquire(foreign), std::system_error);
    } else {
        // Without root's rights nobody else's file can be made here; the other cases still ran.
        const char* ci = std::getenv("CI");
        EXPECT_FALSE(ci != nullptr && std::string_view(ci) == "true") << "CI runs as root and must check the owner";
    }
    std::filesystem::remove_all(folder);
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

// Sets variables for the life of the object and puts back what was there.
class ScopedVariables {
public:
    ScopedVariables(std::initializer_list<std::pair<const char*, const char*>> values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name);
            saved_.push_back({name, old != nullptr ? std::optional<std::string>(old) : std::nullopt});
            set(name, value);
        }
    }
    ~ScopedVariables() {
        for (const auto& [name, value] : saved_) {
            set(name.c_str(), value ? value->c_str() : nullptr);
        }
    }
    static void set(const char* name, const char* value) {
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Runs of the same user with the same HOME each may get a runtime folder of their own (scripts/run
// makes a private one when the session has none) or none at all: the host started second finds the
// lock of the one started first whichever it got.
TEST(SingleInstanceLockTest, RunsWithTheSameHomeShareTheLockWhateverTheirRuntimeFolder) {
    const std::filesystem::path folder = makeFolder();
    ASSERT_FALSE(folder.empty());
    const std::string home = (folder / "home").string();
    const std::string firstRun = (folder / "run-1").string();
    const std::string secondRun = (folder / "run-2").string();
    std::optional<SingleInstanceLock> first;
    {
        const ScopedVariables variables{{"HOME", home.c_str()}, {"XDG_RUNTIME_DIR", firstRun.c_str()},
                                        {"XDG_STATE_HOME", nullptr}};
        first = SingleInstanceLock::acquire(SingleInstanceLock::defaultPath());
    }
    ASSERT_TRUE(first);
    for (const char* runtime : {static_cast<const char*>(nullptr), secondRun.c_str(), firstRun.c_str()}) {
        const ScopedVariables variables{{"HOME", home.c_str()}, {"XDG_RUNTIME_DIR", runtime}, {"XDG_STATE_HOME", nullptr}};
        const auto path = SingleInstanceLock::defaultPath();
        EXPECT_EQ(path, first->path()) << (runtime != nullptr ? runtime : "(no XDG_RUNTIME_DIR)");
        EXPECT_FALSE(SingleInstanceLock::acquire(path)) << (runtime != nullptr ? runtime : "(no XDG_RUNTIME_DIR)");
    }
    first.reset();
    std::filesystem::remove_all(folder);
}

TEST(SingleInstanceLockTest, UnusableFolderThrows) {
    // A folder that cannot be made (its parent is not a folder).
    EXPECT_THROW(SingleInstanceLock::acquire("/dev/null/druvel/x.lock"), std::system_error);
}

} // namespace
} // namespace druvel::root
