#include "app/input/SystemActionLaunching.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

namespace druvel::input {

namespace {

// A macOS application bundle ("/System/Applications/Mission Control.app").
bool isApplicationBundle(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    return path.ends_with(".app");
}

} // namespace

WorkspaceSystemActionLauncher::WorkspaceSystemActionLauncher(ConsoleLog log) : log_(std::move(log)) {
    if (!log_) {
        log_ = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
    }
}

SystemActionOpenConfiguration WorkspaceSystemActionLauncher::openConfiguration(
    const std::vector<std::string>& arguments) {
    return SystemActionOpenConfiguration{true, arguments, !arguments.empty()};
}

std::string WorkspaceSystemActionLauncher::failureLine(const std::string& application, const std::string& description) {
    return "Druvel input: launching " + application + " failed: " + description;
}

void WorkspaceSystemActionLauncher::launch(const std::string& application, const std::vector<std::string>& arguments) {
    if (isApplicationBundle(application)) {
        log_(failureLine(application, macOnlyApplication));
        return;
    }
    const SystemActionOpenConfiguration configuration = openConfiguration(arguments);
    std::vector<std::string> argv{application};
    argv.insert(argv.end(), configuration.arguments.begin(), configuration.arguments.end());
    std::vector<char*> pointers;
    pointers.reserve(argv.size() + 1);
    for (auto& argument : argv) {
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);

    pid_t child = 0;
    const int error = posix_spawn(&child, application.c_str(), nullptr, nullptr, pointers.data(), environ);
    if (error != 0) {
        log_(failureLine(application, std::generic_category().message(error)));
        return;
    }
    // The program runs on its own; this only collects its exit status so it leaves no zombie.
    std::thread([child] {
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

bool WorkspaceSystemActionLauncher::applicationExists(const std::string& application) {
    std::error_code error;
    return std::filesystem::exists(application, error);
}

} // namespace druvel::input
