#include "app/host/HostDescription.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace druvel::host {
namespace {

namespace fs = std::filesystem;

TEST(HostDescription, TruncationKeepsWholeCharacters) {
    const std::string seventy(70, 'a');
    const std::string sixtyThree(63, 'a');
    struct Case {
        const char* what;
        std::string text;
        std::size_t budget;
        std::string expected;
    };
    const Case cases[] = {
        {"70 ASCII characters", seventy, 64, std::string(64, 'a')},
        {"within the budget", "Mac mini", 64, "Mac mini"},
        {"exactly the budget", std::string(64, 'b'), 64, std::string(64, 'b')},
        {"64th byte inside a 2-byte character", sixtyThree + "é", 64, sixtyThree},
        {"64th byte inside a 3-byte character", std::string(62, 'a') + "的", 64, std::string(62, 'a')},
        {"a 3-byte character ending on byte 64", std::string(61, 'a') + "的x", 64, std::string(61, 'a') + "的"},
        {"a combining mark stays with its letter", sixtyThree + "e\u0301", 64, sixtyThree},
        {"a flag is one character", sixtyThree + "\U0001F1F9\U0001F1FC", 64, sixtyThree},
        {"zero budget", "abc", 0, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(truncatedToUTF8(c.budget, c.text), c.expected) << c.what;
    }
}

class HostDescriptionFiles : public ::testing::Test {
protected:
    fs::path root;

    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "druvel-hostinfo-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
    }
    void TearDown() override { fs::remove_all(root); }

    void write(const fs::path& relative, const std::string& content) {
        fs::create_directories((root / relative).parent_path());
        std::ofstream(root / relative, std::ios::binary) << content;
    }

    SystemInfoSource source(std::optional<std::string> node = "workstation",
                            std::optional<std::string> kernel = "6.1.0-18-amd64") {
        SystemInfoSource s;
        s.root = root;
        s.nodeName = [node] { return node; };
        s.kernelRelease = [kernel] { return kernel; };
        return s;
    }
};

TEST_F(HostDescriptionFiles, ReadsTheSystemsOwnTexts) {
    write("etc/machine-info", "ICON_NAME=computer\nPRETTY_HOSTNAME=\"Lin's \\\"Desk\\\"\"\n");
    write("sys/class/dmi/id/product_name", "ThinkPad X1 Carbon Gen 11\n");
    write("etc/os-release", "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
    ApplicationBundle bundle{"2.3", "417"};
    const hostcore::HostInfo info = currentHostInfo(bundle, source());
    EXPECT_EQ(info.hostName, "Lin's \"Desk\"");
    EXPECT_EQ(info.hostModel, "ThinkPad X1 Carbon Gen 11");
    EXPECT_EQ(info.systemVersion, "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(info.appVersion, "2.3 (417)");
}

// The build gives the program the project's version and, in a git checkout, the commit count as
// its build number; the fallback "1.0 (1)" is never what this build reports.
TEST(HostDescription, ThisBuildHasTheProjectsVersion) {
    const ApplicationBundle bundle = ApplicationBundle::main();
    EXPECT_EQ(bundle.shortVersion, std::optional<std::string>(DRUVEL_PROJECT_VERSION));
    if (fs::exists(fs::path(DRUVEL_SOURCE_DIR) / ".git")) {
        ASSERT_TRUE(bundle.buildVersion.has_value());
        EXPECT_FALSE(bundle.buildVersion->empty());
        EXPECT_EQ(bundle.buildVersion->find_first_not_of("0123456789"), std::string::npos) << *bundle.buildVersion;
        EXPECT_NE(*bundle.buildVersion, "0");
    }
    const hostcore::HostInfo info = currentHostInfo(bundle, SystemInfoSource::system());
    EXPECT_EQ(info.appVersion.rfind(std::string(DRUVEL_PROJECT_VERSION) + " (", 0), 0u) << info.appVersion;
}

TEST_F(HostDescriptionFiles, FallsBackStepByStep) {
    // Nothing on disk: the node name, "PC" for the model, the kernel release.
    hostcore::HostInfo info = currentHostInfo({}, source());
    EXPECT_EQ(info.hostName, "workstation");
    EXPECT_EQ(info.hostModel, "PC");
    EXPECT_EQ(info.systemVersion, "Linux 6.1.0-18-amd64");
    EXPECT_EQ(info.appVersion, "1.0 (1)");

    // No node name either; an empty pretty name counts as none.
    write("etc/machine-info", "PRETTY_HOSTNAME=\n");
    info = currentHostInfo({std::nullopt, "9"}, source(std::nullopt, std::nullopt));
    EXPECT_EQ(info.hostName, "PC");
    EXPECT_EQ(info.systemVersion, "Linux");
    EXPECT_EQ(info.appVersion, "1.0 (9)");
    EXPECT_EQ(currentHostInfo({"4.1", std::nullopt}, source()).appVersion, "4.1 (1)");

    // The device-tree model ends at its zero byte; invalid bytes are replaced; os-release in usr/lib.
    write("sys/firmware/devicetree/base/model", std::string("Raspberry Pi 4 \xFF", 16) + std::string("\0junk", 5));
    write("usr/lib/os-release", "PRETTY_NAME='Fedora Linux 39'\n");
    info = currentHostInfo({}, source());
    EXPECT_EQ(info.hostModel, "Raspberry Pi 4 \uFFFD");
    EXPECT_EQ(info.systemVersion, "Fedora Linux 39");
}

TEST_F(HostDescriptionFiles, ALongHostNameIsCutToSixtyFourBytesEndingWithAnEllipsis) {
    write("etc/machine-info", "PRETTY_HOSTNAME=" + std::string(59, 'x') + "電腦\n");
    EXPECT_EQ(currentHostInfo({}, source()).hostName, std::string(59, 'x') + "…");
    write("etc/machine-info", "PRETTY_HOSTNAME=" + std::string(58, 'x') + "電腦y\n");
    EXPECT_EQ(currentHostInfo({}, source()).hostName, std::string(58, 'x') + "電…");
    EXPECT_EQ(currentHostInfo({}, source()).hostName.size(), 64u);
    write("etc/machine-info", "PRETTY_HOSTNAME=" + std::string(58, 'x') + "電腦\n");
    EXPECT_EQ(currentHostInfo({}, source()).hostName, std::string(58, 'x') + "電腦") << "64 bytes fit whole";
}

} // namespace
} // namespace druvel::host
