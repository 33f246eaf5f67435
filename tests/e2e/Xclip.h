#pragma once

// xclip on the CLIPBOARD selection of a given display, as another application copying or pasting:
// its standard input and output are files, and it is stopped by its process id.

#include "platform/Bytes.h"

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace druvel::e2e {

class Xclip {
public:
    static bool available();

    // Takes the selection, offering `text` as UTF8_STRING, until stopped or another owner takes it.
    static Xclip copy(const std::string& display, const std::string& text);
    // What the selection's owner gives as UTF8_STRING; none when xclip fails or hangs.
    static std::optional<std::string> paste(const std::string& display);

    ~Xclip();
    Xclip(Xclip&& other) noexcept;
    Xclip& operator=(Xclip&&) = delete;
    Xclip(const Xclip&) = delete;

    bool started() const { return pid_ > 0; }
    void stop();

private:
    Xclip(const std::string& display, std::vector<std::string> arguments, const std::string& input);
    // Waits (bounded) for the program to end; false when it failed or had to be stopped.
    bool finishes();

    std::filesystem::path folder_;
    pid_t pid_ = -1;
};

} // namespace druvel::e2e
