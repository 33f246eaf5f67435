#pragma once

#include "platform/JsonDecodingError.h"
#include "platform/JsonReader.h"

#include <gtest/gtest.h>

#include <string_view>

namespace druvel::protocol {

// The error that decoding `text` as a T raises; a test failure when it decodes.
template <class T>
platform::JsonDecodingError jsonError(std::string_view text) {
    try {
        platform::decodeJsonText<T>(text);
    } catch (const platform::JsonDecodingError& error) {
        return error;
    }
    ADD_FAILURE() << "decoding succeeded: " << text;
    return platform::JsonDecodingError(platform::JsonDecodingError::Case::dataCorrupted, "", "no error");
}

} // namespace druvel::protocol
