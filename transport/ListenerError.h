#pragma once

#include <exception>
#include <string>

namespace druvel::transport {

// Why the host's listener could not start or stopped being usable.
class ListenerError : public std::exception {
public:
    enum class Case { failed, alreadyStarted, invalidPort };

    // The socket could not be created or bound, or it failed later; the text is the system's.
    static ListenerError failed(std::string text);
    static ListenerError alreadyStarted();
    // Declared for the interface; no operation of the UDP listener raises it.
    static ListenerError invalidPort();

    Case errorCase() const { return errorCase_; }
    const std::string& text() const { return text_; }

    // `failed("Address already in use")`, `alreadyStarted` or `invalidPort`.
    std::string description() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const ListenerError& other) const {
        return errorCase_ == other.errorCase_ && text_ == other.text_;
    }

private:
    ListenerError(Case errorCase, std::string text);

    Case errorCase_;
    std::string text_;
    std::string description_;
};

} // namespace druvel::transport
