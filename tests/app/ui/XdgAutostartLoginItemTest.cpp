#include "app/ui/XdgAutostartLoginItem.h"

#include "app/ui/SettingsMacModel.h"
#include "platform/InMemoryPreferencesStore.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace druvel::ui {
namespace {

namespace fs = std::filesystem;
using Status = SettingsLoginItemStatus;

std::string readFile(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

void writeFile(const fs::path& path, const std::string& content, fs::perms perms = fs::perms(0644)) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << content;
    fs::permissions(path, perms);
}

class XdgAutostartLoginItemTest : public ::testing::Test {
protected:
    XdgAutostartLoginItemTest() {
        std::string pattern = (fs::temp_directory_path() / "druvel-autostart-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        program = root / "bin" / "druvel-host";
        writeFile(program, "#!/bin/sh\n", fs::perms(0755));
        self = program;
    }
    ~XdgAutostartLoginItemTest() override { fs::remove_all(root); }

    XdgAutostartLoginItem item() {
        return XdgAutostartLoginItem({root / "config", [this] { return self; },
                                      [this](const fs::path& folder) { opened.push_back(folder); }});
    }

    fs::path root;
    fs::path program;
    std::optional<fs::path> self;
    std::vector<fs::path> opened;
};

TEST_F(XdgAutostartLoginItemTest, RegisterEnableUnregister) {
    auto login = item();
    EXPECT_EQ(login.status(), Status::notRegistered);
    login.registerItem();
    EXPECT_EQ(login.status(), Status::enabled);

    const fs::path entry = root / "config" / "autostart" / "dev.druvel.host.desktop";
    EXPECT_EQ(login.entryPath(), entry);
    EXPECT_EQ(readFile(entry), "[Desktop Entry]\nType=Application\nName=Druvel\nExec=\"" + program.string() +
                                   "\"\nX-GNOME-Autostart-enabled=true\nX-Druvel-LoginItem=1\n");
    EXPECT_EQ(fs::status(entry).permissions(), fs::perms(0644));
    // Nothing but the entry is left in the folder (no temporary file).
    EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()), 1);

    login.registerItem();   // again: replaced in place
    EXPECT_EQ(login.status(), Status::enabled);

    login.unregisterItem();
    EXPECT_EQ(login.status(), Status::notRegistered);
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_NO_THROW(login.unregisterItem()) << "an absent entry is already unregistered";

    login.openSystemSettings();
    EXPECT_EQ(opened, std::vector<fs::path>{entry.parent_path()});
}

TEST_F(XdgAutostartLoginItemTest, EntriesThatDoNotStartUs) {
    const fs::path entry = item().entryPath();
    const std::string exec = "Exec=\"" + program.string() + "\"\n";
    struct Case {
        std::string name, content;
        Status status;
    };
    const std::vector<Case> cases = {
        {"hidden", "[Desktop Entry]\nType=Application\n" + exec + "Hidden=true\nX-Druvel-LoginItem=1\n",
         Status::notRegistered},
        {"switched off", "[Desktop Entry]\n" + exec + "X-GNOME-Autostart-enabled=false\nX-Druvel-LoginItem=1\n",
         Status::notRegistered},
        {"not ours", "[Desktop Entry]\n" + exec, Status::notRegistered},
        {"marker in another group", "[Desktop Entry]\n" + exec + "[Other]\nX-Druvel-LoginItem=1\n",
         Status::notRegistered},
        {"program gone", "[Desktop Entry]\nExec=\"/nonexistent/druvel-host\"\nX-Druvel-LoginItem=1\n",
         Status::notFound},
        {"unterminated quote", "[Desktop Entry]\nExec=\"" + program.string() + "\nX-Druvel-LoginItem=1\n",
         Status::notFound},
        {"hidden false, unquoted Exec with arguments",
         "# comment\n[Desktop Entry]\nHidden=false\nExec=" + program.string() + " --x\nX-Druvel-LoginItem=1\n",
         Status::enabled},
    };
    for (const auto& c : cases) {
        writeFile(entry, c.content);
        EXPECT_EQ(item().status(), c.status) << c.name;
    }
}

TEST_F(XdgAutostartLoginItemTest, OwnProgramThatCannotBeFoundIsNotFound) {
    self.reset();
    auto login = item();
    EXPECT_EQ(login.status(), Status::notFound);
    EXPECT_THROW(login.registerItem(), std::system_error);
    EXPECT_FALSE(fs::exists(login.entryPath()));

    self = root / "bin" / "druvel\nhost";   // no entry can name it
    EXPECT_EQ(login.status(), Status::notFound);
    EXPECT_THROW(login.registerItem(), std::system_error);
    EXPECT_FALSE(fs::exists(login.entryPath()));
}

TEST_F(XdgAutostartLoginItemTest, ExecQuotingFollowsTheDesktopEntryRules) {
    struct Case {
        std::string path, exec;
    };
    const std::vector<Case> cases = {
        {"/opt/druvel/druvel-host", "\"/opt/druvel/druvel-host\""},
        {"/opt/My Apps/druvel-host", "\"/opt/My Apps/druvel-host\""},
        {"/opt/a\"b/druvel-host", "\"/opt/a\\\\\"b/druvel-host\""},
        {"/opt/100%/druvel-host", "\"/opt/100%%/druvel-host\""},
        {"/opt/$HOME/`x`/druvel-host", "\"/opt/\\\\$HOME/\\\\`x\\\\`/druvel-host\""},
        {"/opt/a\\b/druvel-host", "\"/opt/a\\\\\\\\b/druvel-host\""},
        {"/opt/a\tb", "\"/opt/a\\tb\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(XdgAutostartLoginItem::execValue(c.path), c.exec) << c.path;
        EXPECT_EQ(XdgAutostartLoginItem::programOfExec(c.exec), c.path) << c.exec;
    }
    EXPECT_EQ(XdgAutostartLoginItem::execValue("/opt/a\nb"), std::nullopt);
}

TEST_F(XdgAutostartLoginItemTest, ProgramWithSpaceQuoteAndPercentRegistersAndIsFoundAgain) {
    program = root / "My \"Apps\" 100% $x" / "druvel-host";
    writeFile(program, "#!/bin/sh\n", fs::perms(0755));
    self = program;
    auto login = item();
    login.registerItem();
    const std::string content = readFile(login.entryPath());
    EXPECT_NE(content.find("My \\\\\"Apps\\\\\" 100%% \\\\$x/druvel-host\"\n"), std::string::npos) << content;
    EXPECT_EQ(login.status(), Status::enabled);
}

TEST_F(XdgAutostartLoginItemTest, WriteFailuresAreReportedAndLeaveNoFile) {
    // The autostart folder cannot be made (a file stands in its place).
    writeFile(root / "config" / "autostart", "");
    auto login = item();
    // Each failure names the autostart folder, which the settings window's sentence shows.
    const auto failingFolder = [](const std::function<void()>& call) -> std::optional<fs::path> {
        try {
            call();
        } catch (const fs::filesystem_error& error) {
            return error.path1();
        }
        return std::nullopt;
    };
    EXPECT_EQ(failingFolder([&] { login.registerItem(); }), root / "config" / "autostart");
    EXPECT_EQ(login.status(), Status::notRegistered);

    // The entry's name is taken by a folder: the rename fails and the temporary file is removed.
    fs::remove(root / "config" / "autostart");
    fs::create_directories(login.entryPath() / "x");
    EXPECT_EQ(failingFolder([&] { login.registerItem(); }), root / "config" / "autostart");
    EXPECT_EQ(failingFolder([&] { login.unregisterItem(); }), root / "config" / "autostart");
    EXPECT_EQ(std::distance(fs::directory_iterator(login.entryPath().parent_path()), fs::directory_iterator()), 1);
}

TEST_F(XdgAutostartLoginItemTest, TheSettingsWindowSaysWhatWentWrongInTheFolder) {
    const char* previousHome = std::getenv("HOME");
    const std::string savedHome = previousHome ? previousHome : "";
    ::setenv("HOME", root.c_str(), 1);
    writeFile(root / "config" / "autostart", "");
    SettingsMacModel model(std::make_shared<XdgAutostartLoginItem>(item()),
                           std::make_shared<SettingsStorePreferences>(std::make_shared<platform::InMemoryPreferencesStore>()));
    model.setLaunchAtLogin(true);
    EXPECT_EQ(model.loginItemError().get(),
              "無法設定登入時自動啟動：~/config/autostart 不是資料夾，請移走同名的檔案後再試一次。");
    if (previousHome) {
        ::setenv("HOME", savedHome.c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }
}

TEST(XdgAutostartEnvironmentTest, ConfigHomeFromTheEnvironment) {
    const char* savedXdg = std::getenv("XDG_CONFIG_HOME");
    const char* savedHome = std::getenv("HOME");
    const std::optional<std::string> xdg = savedXdg ? std::optional<std::string>(savedXdg) : std::nullopt;
    const std::optional<std::string> home = savedHome ? std::optional<std::string>(savedHome) : std::nullopt;

    ::setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
    EXPECT_EQ(XdgAutostartLoginItem::configHomeFromEnvironment(), fs::path("/tmp/cfg"));
    ::setenv("XDG_CONFIG_HOME", "relative", 1);   // not absolute: ignored
    ::setenv("HOME", "/home/u", 1);
    EXPECT_EQ(XdgAutostartLoginItem::configHomeFromEnvironment(), fs::path("/home/u/.config"));
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("HOME");
    EXPECT_EQ(XdgAutostartLoginItem::configHomeFromEnvironment(), std::nullopt);

    xdg ? ::setenv("XDG_CONFIG_HOME", xdg->c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
    home ? ::setenv("HOME", home->c_str(), 1) : ::unsetenv("HOME");

    // The test program itself resolves.
    const auto self = XdgAutostartLoginItem::currentExecutable();
    ASSERT_TRUE(self);
    EXPECT_TRUE(self->is_absolute());
}

} // namespace
} // namespace druvel::ui
