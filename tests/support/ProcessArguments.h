#pragma once

#include <unistd.h>  // environ

#include <algorithm>
#include <string>
#include <vector>

namespace druvel::testsupport {

// This process's environment with `extra` ("NAME=value") added, each replacing an entry of the same
// name: what a test hands to a program it starts.
inline std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
    const auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (std::none_of(extra.begin(), extra.end(),
                         [&](const std::string& added) { return nameOf(added) == nameOf(entry); })) {
            env.push_back(entry);
        }
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// The null-terminated pointer array execve takes; the strings must outlive it.
inline std::vector<char*> execArray(const std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (const auto& s : strings) {
        pointers.push_back(const_cast<char*>(s.c_str()));
    }
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace druvel::testsupport
