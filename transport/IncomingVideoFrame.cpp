#include "transport/IncomingVideoFrame.h"

#include <algorithm>
#include <utility>

namespace druvel::transport {

namespace {

// A group covers at most 255 fragments, so a group starting more than 254 below an index cannot
// cover it.
constexpr std::int64_t maxGroupReach = 254;

} // namespace

void IncomingVideoFrame::storeFragment(std::uint16_t index, ByteView payload) {
    fragments.emplace(index, Bytes(payload.begin(), payload.end()));
    bufferedBytes += itemOverheadBytes + static_cast<std::int64_t>(payload.size());
}

void IncomingVideoFrame::storeParity(const VideoFECHeader& header, ByteView payload) {
    auto [it, inserted] = fec.try_emplace(header.firstFragment);
    if (!inserted) {
        bufferedBytes -= itemOverheadBytes + static_cast<std::int64_t>(it->second.payload.size());
    }
    it->second.header = header;
    it->second.payload.assign(payload.begin(), payload.end());
    bufferedBytes += itemOverheadBytes + static_cast<std::int64_t>(payload.size());
}

std::int64_t IncomingVideoFrame::recoverWithParity() { return recoverWithParity(0, 65535); }

std::int64_t IncomingVideoFrame::recoverWithParity(std::int64_t from, std::int64_t to) {
    if (!fragmentCount || fec.empty()) {
        return 0;
    }
    const std::int64_t count = *fragmentCount;
    std::int64_t rebuilt = 0;
    std::vector<std::pair<std::int64_t, std::int64_t>> work{{from, to}};
    while (!work.empty()) {
        const auto [low, high] = work.back();
        work.pop_back();
        const auto startKey = static_cast<std::uint16_t>(std::clamp<std::int64_t>(low - maxGroupReach, 0, 65535));
        for (auto it = fec.lower_bound(startKey); it != fec.end() && it->first <= high; ++it) {
            const Parity& parity = it->second;
            const std::int64_t first = parity.header.firstFragment;
            const std::int64_t end = std::min(count, first + parity.header.groupSize);
            if (end <= first || end - 1 < low) {
                continue; // empty, or not covering [low, high]
            }
            // Exactly one index of [first, end) must be missing.
            std::int64_t present = 0;
            std::int64_t missing = -1;
            std::int64_t expected = first;
            for (auto f = fragments.lower_bound(static_cast<std::uint16_t>(first));
                 f != fragments.end() && f->first < end; ++f) {
                if (f->first != expected && missing < 0) {
                    missing = expected;
                }
                expected = static_cast<std::int64_t>(f->first) + 1;
                ++present;
            }
            if (present != end - first - 1) {
                continue; // complete, or two or more missing
            }
            if (missing < 0) {
                missing = end - 1;
            }
            if (rebuild(parity, first, end, missing)) {
                ++rebuilt;
                work.emplace_back(missing, missing);
            }
        }
    }
    return rebuilt;
}

bool IncomingVideoFrame::rebuild(const Parity& parity, std::int64_t first, std::int64_t end, std::int64_t missing) {
    Bytes buffer = parity.payload;
    std::uint16_t length = parity.header.lengthXOR;
    for (auto f = fragments.lower_bound(static_cast<std::uint16_t>(first)); f != fragments.end() && f->first < end; ++f) {
        const Bytes& bytes = f->second;
        if (buffer.size() < bytes.size()) {
            buffer.resize(bytes.size(), 0);
        }
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            buffer[i] ^= bytes[i];
        }
        length = static_cast<std::uint16_t>(length ^ static_cast<std::uint16_t>(bytes.size()));
    }
    if (buffer.size() < length) {
        return false; // the lengths do not add up
    }
    buffer.resize(length);
    bufferedBytes += itemOverheadBytes + static_cast<std::int64_t>(buffer.size());
    fragments.emplace(static_cast<std::uint16_t>(missing), std::move(buffer));
    recovered += 1;
    return true;
}

bool IncomingVideoFrame::assembleIfComplete() {
    if (assembled || !fragmentCount || static_cast<std::int64_t>(fragments.size()) != *fragmentCount) {
        return false;
    }
    std::size_t total = 0;
    for (const auto& [index, bytes] : fragments) {
        total += bytes.size();
    }
    Bytes joined;
    joined.reserve(total);
    for (const auto& [index, bytes] : fragments) {
        joined.insert(joined.end(), bytes.begin(), bytes.end());
    }
    assembled = std::move(joined);
    fragments.clear();
    fec.clear();
    bufferedBytes = entryOverheadBytes + static_cast<std::int64_t>(total);
    return true;
}

std::vector<std::uint16_t> IncomingVideoFrame::missingFragments() const {
    std::vector<std::uint16_t> missing;
    if (!fragmentCount) {
        return missing;
    }
    auto f = fragments.begin();
    for (std::int64_t index = 0; index < *fragmentCount; ++index) {
        if (f != fragments.end() && f->first == index) {
            ++f;
        } else {
            missing.push_back(static_cast<std::uint16_t>(index));
        }
    }
    return missing;
}

} // namespace druvel::transport
