#pragma once

#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace druvel::testsupport {

// The folder where tests leave files meant to be looked at after the run (window gallery, screen
// shots): `DRUVEL_ARTIFACTS_DIR` when set (scripts/test sets it), else "artifacts" in the working
// directory. The subfolder is created.
inline std::filesystem::path testArtifactsDirectory(std::string_view subfolder) {
    const char* configured = std::getenv("DRUVEL_ARTIFACTS_DIR");
    const std::filesystem::path root = configured && *configured ? std::filesystem::path(configured)
                                                                  : std::filesystem::current_path() / "artifacts";
    const auto folder = root / subfolder;
    std::filesystem::create_directories(folder);
    return folder;
}

} // namespace druvel::testsupport
