#pragma once

#include <exception>
#include <string>

namespace druvel::transport {

// A datagram or frame that cannot be decoded: a field that runs past the end (truncated), or a value
// the wire format does not allow (malformed, with a short fixed text naming what is wrong).
class TransportWireError : public std::exception {
public:
    enum class Case { malformed, truncated };

    static TransportWireError malformed(std::string text);
    static TransportWireError truncated();

    Case errorCase() const { return errorCase_; }
    // The malformed text; empty for truncated.
    const std::string& text() const { return text_; }

    // `malformed("ack gap")` or `truncated`.
    std::string description() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const TransportWireError& other) const {
        return errorCase_ == other.errorCase_ && text_ == other.text_;
    }

private:
    TransportWireError(Case errorCase, std::string text);

    Case errorCase_;
    std::string text_;
    std::string description_;
};

} // namespace druvel::transport
