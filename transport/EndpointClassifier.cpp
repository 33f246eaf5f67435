#include "transport/EndpointClassifier.h"

#include <array>
#include <string>
#include <vector>

namespace druvel::transport::EndpointClassifier {

namespace {

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// A decimal number 0...255 written with digits only.
std::optional<int> octet(std::string_view piece) {
    if (piece.empty() || piece.size() > 3) {
        return std::nullopt;
    }
    int value = 0;
    for (char c : piece) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    if (value > 255) {
        return std::nullopt;
    }
    return value;
}

// The verdict for an IPv4 literal, or nothing when the text is not one.
std::optional<bool> classifyIPv4(std::string_view h) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= h.size()) {
        const std::size_t dot = h.find('.', start);
        const std::string_view piece = h.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (!piece.empty()) {
            pieces.push_back(piece);
        }
        if (dot == std::string_view::npos) {
            break;
        }
        start = dot + 1;
    }
    if (pieces.size() != 4) {
        return std::nullopt;
    }
    std::array<int, 4> numbers{};
    for (std::size_t i = 0; i < 4; ++i) {
        const auto value = octet(pieces[i]);
        if (!value) {
            return std::nullopt;
        }
        numbers[i] = *value;
    }
    const int a = numbers[0];
    const int b = numbers[1];
    if (a == 10 || a == 127) {
        return true;
    }
    if (a == 169) {
        return b == 254;
    }
    if (a == 172) {
        return b >= 16 && b <= 31;
    }
    if (a == 192) {
        return b == 168;
    }
    return false;
}

} // namespace

bool isLAN(std::string_view host) {
    std::string lowered;
    lowered.reserve(host.size());
    for (char c : host) {
        lowered.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    std::string_view h = lowered;
    while (!h.empty() && (h.front() == '[' || h.front() == ']')) {
        h.remove_prefix(1);
    }
    while (!h.empty() && (h.back() == '[' || h.back() == ']')) {
        h.remove_suffix(1);
    }
    if (h == "localhost" || endsWith(h, ".local") || endsWith(h, ".local.")) {
        return true;
    }
    if (endsWith(h, magicDNSSuffix)) {
        return false;
    }
    if (const auto verdict = classifyIPv4(h)) {
        return *verdict;
    }
    if (h.find(':') != std::string_view::npos) {
        if (h == "::1" || startsWith(h, "fe80:")) {
            return true;
        }
        if (startsWith(h, overlayIPv6Prefix)) {
            return false;
        }
        return startsWith(h, "fc") || startsWith(h, "fd");
    }
    return false;
}

bool isLAN(const protocol::HostEndpoint& endpoint) {
    if (const auto* hostPort = std::get_if<protocol::HostEndpoint::HostPort>(&endpoint.value)) {
        return isLAN(hostPort->host);
    }
    return true;
}

} // namespace druvel::transport::EndpointClassifier
