#include "tests/e2e/PrivateKeyring.h"

#include <cstdio>
#include <cstdlib>

#include <sys/wait.h>
#include <unistd.h>

namespace druvel::e2e {
namespace {

// One shell word: single-quoted, with each ' closed, escaped and reopened.
std::string quoted(const std::string& word) {
    std::string out = "'";
    for (const char c : word) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

} // namespace

std::string thisProgram() {
    char path[4096] = {};
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

std::optional<int> runInsidePrivateKeyring(const std::string& name, const std::string& script,
                                           const std::vector<std::string>& arguments) {
    const char* keyring = std::getenv("DRUVEL_E2E_KEYRING");
    if (keyring != nullptr && std::string(keyring) == "1") {
        return std::nullopt;
    }
    const std::string program = thisProgram();
    if (program.empty()) {
        return 1;
    }
    std::string command = "bash";
    for (const auto& word : {script, program}) {
        command += ' ';
        command += quoted(word);
    }
    for (const auto& argument : arguments) {
        command += ' ';
        command += quoted(argument);
    }
    const int status = std::system(command.c_str());
    const int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    if (exitStatus == 77) {
        std::printf("%s skipped: no private keyring could be started\n", name.c_str());
        return 0;
    }
    return exitStatus;
}

} // namespace druvel::e2e
