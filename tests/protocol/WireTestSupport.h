#pragma once

#include "platform/Bytes.h"
#include "protocol/WireError.h"
#include "protocol/WireReader.h"
#include "protocol/WireWriter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace druvel::protocol::wiretest {

// Runs `body`, which must throw a WireError, and returns that error (nullopt and a test failure
// otherwise).
template <class Body>
std::optional<WireError> thrownWireError(Body&& body) {
    try {
        body();
    } catch (const WireError& error) {
        return error;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "expected WireError, got " << other.what();
        return std::nullopt;
    }
    ADD_FAILURE() << "expected a WireError, nothing was thrown";
    return std::nullopt;
}

#define EXPECT_WIRE_ERROR(expected, ...)                                                          \
    do {                                                                                           \
        const auto thrown_ = ::druvel::protocol::wiretest::thrownWireError([&] { __VA_ARGS__; });    \
        if (thrown_) {                                                                             \
            EXPECT_EQ(thrown_->description(), (expected).description());                           \
            EXPECT_TRUE(*thrown_ == (expected));                                                   \
        }                                                                                          \
    } while (false)

// Encodes with an unconstrained writer.
inline Bytes written(const std::function<void(WireWriter&)>& write) {
    WireWriter writer(64, 1 << 24, "test");
    write(writer);
    return writer.finish();
}

inline Bytes hex(std::initializer_list<int> bytes) {
    Bytes out;
    for (const int b : bytes) {
        out.push_back(static_cast<std::uint8_t>(b));
    }
    return out;
}

} // namespace druvel::protocol::wiretest
