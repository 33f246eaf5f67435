#include "platform/JsonFilePreferencesStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace druvel::platform {
namespace {

namespace fs = std::filesystem;

// A fresh folder under the temporary directory, removed with everything in it at the end.
class JsonFilePreferencesStoreTest : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "druvel-preferences-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        file = root / "config" / "druvel" / "preferences.json";
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    static std::string contentsOf(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static void writeFile(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    static mode_t modeOf(const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0);
        return info.st_mode & 07777;
    }
    // Every entry of the store's folder, by name.
    std::vector<std::string> folderEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(file.parent_path())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path root;
    fs::path file;
};

TEST_F(JsonFilePreferencesStoreTest, ValuesSurviveANewStoreAndTheFileIsPrivate) {
    {
        JsonFilePreferencesStore store(file);
        EXPECT_EQ(store.value("missing"), std::nullopt);
        EXPECT_FALSE(fs::exists(file)); // reading creates nothing
        store.setValue("dev.druvel.host.settings.clipboardSyncEnabled", false);
        store.setValue("list", nlohmann::json::array({1, "two"}));
        store.setValue("gone", 3);
        store.removeValue("gone");
        store.removeValue("never there");
        EXPECT_EQ(store.value("list"), nlohmann::json::array({1, "two"}));
    }
    JsonFilePreferencesStore reopened(file);
    EXPECT_EQ(reopened.value("dev.druvel.host.settings.clipboardSyncEnabled"), nlohmann::json(false));
    EXPECT_EQ(reopened.value("list"), nlohmann::json::array({1, "two"}));
    EXPECT_EQ(reopened.value("gone"), std::nullopt);

    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(file.parent_path()), 0700u);
    EXPECT_EQ(modeOf(file.parent_path().parent_path()), 0700u); // missing parents too
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"preferences.json"}); // no temporary file left
}

TEST_F(JsonFilePreferencesStoreTest, UnparsableFileIsKeptAsideAndAFreshStoreBegins) {
    const std::string corrupt[] = {"{\"a\": tru", "[1, 2]", "", "\"text\""};
    for (std::size_t i = 0; i < std::size(corrupt); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        writeFile(file, corrupt[i]);
        JsonFilePreferencesStore store(file);
        EXPECT_EQ(store.value("a"), std::nullopt);
        const auto aside = store.setAsidePath();
        ASSERT_TRUE(aside.has_value());
        EXPECT_EQ(contentsOf(*aside), corrupt[i]);
        EXPECT_EQ(aside->filename().string(),
                  i == 0 ? std::string("preferences.json.corrupt") : "preferences.json.corrupt-" + std::to_string(i));

        store.setValue("b", i);
        EXPECT_EQ(nlohmann::json::parse(contentsOf(file)), nlohmann::json({{"b", i}}));
    }
    // Every earlier copy is still there, untouched.
    EXPECT_EQ(contentsOf(file.parent_path() / "preferences.json.corrupt"), corrupt[0]);
    EXPECT_EQ(contentsOf(file.parent_path() / "preferences.json.corrupt-1"), corrupt[1]);
}

TEST_F(JsonFilePreferencesStoreTest, ASetAsideFileIsToldOnceWhenFirstReadOrToALateHandler) {
    writeFile(file, "{\"a\": tru");
    std::vector<fs::path> heard;
    {
        JsonFilePreferencesStore store(file);
        store.setSetAsideHandler([&](const fs::path& movedTo) {
            // Runs without the store's lock: the store can be used from here.
            EXPECT_EQ(store.value("a"), std::nullopt);
            heard.push_back(movedTo);
        });
        EXPECT_TRUE(heard.empty()); // nothing is read before it is needed
        store.value("a");
        store.setValue("a", 1);
        store.value("a");
        EXPECT_EQ(heard, std::vector<fs::path>{file.string() + ".corrupt"});
    }
    // Found before anyone listened (here by a removal, which loads the file first): told when the
    // handler comes.
    writeFile(file, "[]");
    JsonFilePreferencesStore late(file);
    late.removeValue("nothing");
    late.setSetAsideHandler([&](const fs::path& movedTo) { heard.push_back(movedTo); });
    EXPECT_EQ(heard, (std::vector<fs::path>{file.string() + ".corrupt", file.string() + ".corrupt-1"}));
    late.value("a");
    EXPECT_EQ(heard.size(), 2u);
}

TEST_F(JsonFilePreferencesStoreTest, AFileNestedTooDeepIsSetAsideLikeAnyCorruptOne) {
    const std::string deep = R"({"a":)" + std::string(200'000, '[') + std::string(200'000, ']') + "}";
    writeFile(file, deep);
    JsonFilePreferencesStore store(file);
    EXPECT_EQ(store.value("a"), std::nullopt);
    const auto aside = store.setAsidePath();
    ASSERT_TRUE(aside.has_value());
    EXPECT_EQ(contentsOf(*aside), deep);
    // The next change writes a fresh store (it once copied the deep value and ran out of stack).
    store.setValue("b", 1);
    EXPECT_EQ(nlohmann::json::parse(contentsOf(file)), nlohmann::json({{"b", 1}}));
}

TEST_F(JsonFilePreferencesStoreTest, FailedWriteKeepsTheEarlierValueAndLeavesNoTemporaryFile) {
    JsonFilePreferencesStore store(file);
    store.setValue("a", 1);
    // A folder where the file should be: the rename over it fails.
    fs::remove(file);
    fs::create_directory(file);
    EXPECT_THROW(store.setValue("a", 2), std::system_error);
    EXPECT_EQ(store.value("a"), nlohmann::json(1));
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"preferences.json"});
}

TEST_F(JsonFilePreferencesStoreTest, FolderThatCannotBeCreatedFailsTheWrite) {
    writeFile(root / "config", "a file, not a folder");
    JsonFilePreferencesStore store(file);
    EXPECT_THROW(store.setValue("a", 1), std::system_error);
    EXPECT_EQ(store.value("a"), std::nullopt);
}

TEST_F(JsonFilePreferencesStoreTest, ConcurrentWritersAndReadersLoseNothing) {
    JsonFilePreferencesStore store(file);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&store, t] {
            for (int i = 0; i < 10; ++i) {
                store.setValue("k" + std::to_string(t) + "." + std::to_string(i), i);
                (void)store.value("k0.0");
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    JsonFilePreferencesStore reopened(file);
    for (int t = 0; t < 4; ++t) {
        for (int i = 0; i < 10; ++i) {
            EXPECT_EQ(reopened.value("k" + std::to_string(t) + "." + std::to_string(i)), nlohmann::json(i));
        }
    }
}

TEST(JsonFilePreferencesStorePath, ConfigFolderFromTheEnvironment) {
    struct Row {
        const char* xdg;
        const char* home;
        const char* expected;
    };
    const Row rows[] = {
        {"/x/conf", "/home/u", "/x/conf/druvel/preferences.json"},
        {nullptr, "/home/u", "/home/u/.config/druvel/preferences.json"},
        {"", "/home/u", "/home/u/.config/druvel/preferences.json"},
        {"relative/conf", "/home/u", "/home/u/.config/druvel/preferences.json"}, // ignored, as the rule says
    };
    for (const Row& row : rows) {
        EXPECT_EQ(JsonFilePreferencesStore::defaultPath(row.xdg, row.home), fs::path(row.expected))
            << (row.xdg ? row.xdg : "unset");
    }
}

} // namespace
} // namespace druvel::platform
