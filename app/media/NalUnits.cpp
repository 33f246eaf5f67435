#include "app/media/NalUnits.h"

namespace druvel::media {

std::optional<std::vector<std::span<const std::uint8_t>>> splitNalUnits(std::span<const std::uint8_t> payload) {
    std::vector<std::span<const std::uint8_t>> units;
    std::size_t at = 0;
    while (at < payload.size()) {
        if (payload.size() - at < 4) {
            return std::nullopt;
        }
        const std::uint32_t length = (std::uint32_t{payload[at]} << 24) | (std::uint32_t{payload[at + 1]} << 16) |
                                     (std::uint32_t{payload[at + 2]} << 8) | std::uint32_t{payload[at + 3]};
        at += 4;
        if (length == 0 || length > payload.size() - at) {
            return std::nullopt;
        }
        units.push_back(payload.subspan(at, length));
        at += length;
    }
    return units;
}

int nalUnitType(protocol::VideoCodec codec, std::uint8_t firstByte) {
    return codec == protocol::VideoCodec::hevc ? (firstByte >> 1) & 0x3F : firstByte & 0x1F;
}

bool isParameterSet(protocol::VideoCodec codec, std::span<const std::uint8_t> unit) {
    if (unit.empty()) {
        return false;
    }
    const int type = nalUnitType(codec, unit[0]);
    return codec == protocol::VideoCodec::hevc ? (type >= 32 && type <= 34) : (type == 7 || type == 8);
}

void appendLengthPrefixed(Bytes& out, std::span<const std::uint8_t> unit) {
    const auto n = static_cast<std::uint32_t>(unit.size());
    out.push_back(static_cast<std::uint8_t>(n >> 24));
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(n));
    out.insert(out.end(), unit.begin(), unit.end());
}

Bytes removeParameterSets(std::span<const std::uint8_t> payload, protocol::VideoCodec codec) {
    const auto units = splitNalUnits(payload);
    bool any = false;
    if (units) {
        for (const auto& unit : *units) {
            any = any || isParameterSet(codec, unit);
        }
    }
    if (!any) {
        return Bytes(payload.begin(), payload.end());
    }
    Bytes out;
    out.reserve(payload.size());
    for (const auto& unit : *units) {
        if (!isParameterSet(codec, unit)) {
            appendLengthPrefixed(out, unit);
        }
    }
    return out;
}

std::vector<std::span<const std::uint8_t>> splitAnnexB(std::span<const std::uint8_t> stream) {
    std::vector<std::span<const std::uint8_t>> units;
    // Positions just past each start code.
    std::size_t start = std::span<const std::uint8_t>::extent; // none yet
    std::size_t i = 0;
    const std::size_t n = stream.size();
    auto close = [&](std::size_t end) {
        if (start != std::span<const std::uint8_t>::extent && end > start) {
            // Trailing zero bytes belong to the next start code.
            while (end > start && stream[end - 1] == 0) {
                --end;
            }
            if (end > start) {
                units.push_back(stream.subspan(start, end - start));
            }
        }
    };
    while (i + 3 <= n) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            close(i);
            start = i + 3;
            i += 3;
        } else {
            ++i;
        }
    }
    close(n);
    return units;
}

void appendAnnexBUnits(protocol::VideoCodec codec, std::span<const std::uint8_t> stream, Bytes& payload,
                       std::vector<Bytes>& parameterSets) {
    for (const auto unit : splitAnnexB(stream)) {
        appendLengthPrefixed(payload, unit);
        if (isParameterSet(codec, unit)) {
            parameterSets.emplace_back(unit.begin(), unit.end());
        }
    }
}

} // namespace druvel::media
