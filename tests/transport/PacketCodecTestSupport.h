#pragma once

#include "transport/TransportWireError.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace druvel::transport::test {

// Runs `decode` and returns the description of the TransportWireError it throws, or "no error".
// Any other exception fails the test.
inline std::string wireErrorOf(const std::function<void()>& decode) {
    try {
        decode();
    } catch (const TransportWireError& error) {
        return error.description();
    } catch (const std::exception& other) {
        ADD_FAILURE() << "unexpected exception: " << other.what();
        return "unexpected exception";
    }
    return "no error";
}

} // namespace druvel::transport::test
