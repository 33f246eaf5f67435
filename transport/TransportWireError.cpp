#include "transport/TransportWireError.h"

#include <utility>

namespace druvel::transport {

TransportWireError::TransportWireError(Case errorCase, std::string text)
    : errorCase_(errorCase), text_(std::move(text)) {
    description_ = errorCase_ == Case::truncated ? "truncated" : "malformed(\"" + text_ + "\")";
}

TransportWireError TransportWireError::malformed(std::string text) {
    return TransportWireError(Case::malformed, std::move(text));
}

TransportWireError TransportWireError::truncated() { return TransportWireError(Case::truncated, {}); }

} // namespace druvel::transport
