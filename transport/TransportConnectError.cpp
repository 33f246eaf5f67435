#include "transport/TransportConnectError.h"

#include <utility>

namespace druvel::transport {

TransportConnectError::TransportConnectError(Case errorCase, std::string text)
    : errorCase_(errorCase), text_(std::move(text)) {
    switch (errorCase_) {
    case Case::handshakeFailed: description_ = "handshakeFailed(\"" + text_ + "\")"; break;
    case Case::noEndpoints: description_ = "noEndpoints"; break;
    case Case::timeout: description_ = "timeout"; break;
    case Case::cancelled: description_ = "cancelled"; break;
    }
}

TransportConnectError TransportConnectError::handshakeFailed(std::string text) {
    return TransportConnectError(Case::handshakeFailed, std::move(text));
}
TransportConnectError TransportConnectError::noEndpoints() { return TransportConnectError(Case::noEndpoints, {}); }
TransportConnectError TransportConnectError::timeout() { return TransportConnectError(Case::timeout, {}); }
TransportConnectError TransportConnectError::cancelled() { return TransportConnectError(Case::cancelled, {}); }

} // namespace druvel::transport
