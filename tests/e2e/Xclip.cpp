#include "tests/e2e/Xclip.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace druvel::e2e {

using namespace std::chrono_literals;

bool Xclip::available() { return std::system("command -v xclip >/dev/null 2>&1") == 0; }

Xclip::Xclip(const std::string& display, std::vector<std::string> arguments, const std::string& input) {
    std::string pattern = (std::filesystem::temp_directory_path() / "druvel-e2e-xclip-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return;
    }
    folder_ = pattern;
    std::ofstream(folder_ / "in", std::ios::binary) << input;

    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::string_view(*e).substr(0, 8) != "DISPLAY=") {
            env.emplace_back(*e);
        }
    }
    env.push_back("DISPLAY=" + display);
    arguments.insert(arguments.begin(), {"xclip", "-selection", "clipboard"});
    std::vector<char*> argv;
    for (auto& a : arguments) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    const std::string in = (folder_ / "in").string();
    const std::string out = (folder_ / "out").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "xclip", &actions, nullptr, argv.data(), envp.data()) != 0) {
        pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
}

Xclip::Xclip(Xclip&& other) noexcept : folder_(std::move(other.folder_)), pid_(other.pid_) {
    other.pid_ = -1;
    other.folder_.clear();
}

Xclip::~Xclip() {
    stop();
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

Xclip Xclip::copy(const std::string& display, const std::string& text) {
    return Xclip(display, {"-quiet", "-t", "UTF8_STRING", "-i"}, text);
}

std::optional<std::string> Xclip::paste(const std::string& display) {
    Xclip xclip(display, {"-o", "-t", "UTF8_STRING"}, "");
    if (!xclip.started() || !xclip.finishes()) {
        return std::nullopt;
    }
    std::ifstream out(xclip.folder_ / "out", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(out), std::istreambuf_iterator<char>());
}

bool Xclip::finishes() {
    for (int i = 0; i < 1000 && pid_ > 0; ++i) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        std::this_thread::sleep_for(10ms);
    }
    stop();
    return false;
}

void Xclip::stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

} // namespace druvel::e2e
