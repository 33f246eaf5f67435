#pragma once

#include <exception>
#include <string>

namespace druvel::transport {

// Why a connection attempt produced no session. Never sent on the wire.
class TransportConnectError : public std::exception {
public:
    enum class Case { handshakeFailed, noEndpoints, timeout, cancelled };

    static TransportConnectError handshakeFailed(std::string text);
    static TransportConnectError noEndpoints();
    static TransportConnectError timeout();
    static TransportConnectError cancelled();

    Case errorCase() const { return errorCase_; }
    // The handshakeFailed text; empty for the other cases.
    const std::string& text() const { return text_; }

    // `handshakeFailed("host key mismatch")`, `noEndpoints`, `timeout` or `cancelled`.
    std::string description() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const TransportConnectError& other) const {
        return errorCase_ == other.errorCase_ && text_ == other.text_;
    }

private:
    TransportConnectError(Case errorCase, std::string text);

    Case errorCase_;
    std::string text_;
    std::string description_;
};

} // namespace druvel::transport
