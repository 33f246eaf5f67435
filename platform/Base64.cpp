#include "platform/Base64.h"

#include <sodium.h>

namespace druvel::platform {

std::string base64Encode(ByteView bytes) {
    if (bytes.empty()) {
        return {}; // libsodium's pointers must not be null
    }
    constexpr int variant = sodium_base64_VARIANT_ORIGINAL;
    // The encoded length macro counts the terminating NUL that the encoder writes.
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), variant);
    text.pop_back();
    return text;
}

std::optional<Bytes> base64Decode(std::string_view text) {
    // The decoder below would also take text that stops early; the whole-length and end-position
    // checks make it all-or-nothing.
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    if (text.empty()) {
        return Bytes{}; // libsodium's pointers must not be null
    }
    Bytes bytes(text.size() / 4 * 3);
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                          &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

} // namespace druvel::platform
