#include "transport/ListenerError.h"

#include <utility>

namespace druvel::transport {

ListenerError::ListenerError(Case errorCase, std::string text) : errorCase_(errorCase), text_(std::move(text)) {
    switch (errorCase_) {
    case Case::failed:
        description_ = "failed(\"" + text_ + "\")";
        break;
    case Case::alreadyStarted:
        description_ = "alreadyStarted";
        break;
    case Case::invalidPort:
        description_ = "invalidPort";
        break;
    }
}

ListenerError ListenerError::failed(std::string text) { return ListenerError(Case::failed, std::move(text)); }
ListenerError ListenerError::alreadyStarted() { return ListenerError(Case::alreadyStarted, {}); }
ListenerError ListenerError::invalidPort() { return ListenerError(Case::invalidPort, {}); }

} // namespace druvel::transport
