#pragma once

#include "platform/Bytes.h"
#include "protocol/VideoCodec.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace druvel::media {

// Length-prefixed NAL units: each unit preceded by its length as 4 bytes big-endian.

// The units of a payload, or nothing when fewer than 4 bytes remain for a length, a length is 0 or
// a unit runs past the end. An empty payload has no units.
std::optional<std::vector<std::span<const std::uint8_t>>> splitNalUnits(std::span<const std::uint8_t> payload);

// The NAL unit type of a unit's first byte: (byte >> 1) & 0x3F for HEVC, byte & 0x1F for H.264.
int nalUnitType(protocol::VideoCodec codec, std::uint8_t firstByte);

// VPS, SPS or PPS (HEVC types 32, 33, 34); SPS or PPS (H.264 types 7, 8).
bool isParameterSet(protocol::VideoCodec codec, std::span<const std::uint8_t> unit);

// The payload without its parameter-set units. A payload that does not split, or has no parameter
// set, is returned unchanged.
Bytes removeParameterSets(std::span<const std::uint8_t> payload, protocol::VideoCodec codec);

// Appends `unit` with its 4-byte big-endian length.
void appendLengthPrefixed(Bytes& out, std::span<const std::uint8_t> unit);

// The units of an Annex B stream (start codes 00 00 01 or 00 00 00 01), without start codes.
std::vector<std::span<const std::uint8_t>> splitAnnexB(std::span<const std::uint8_t> stream);

// Appends the units of one Annex B stream to `payload`, each length-prefixed, and copies the
// parameter sets among them into `parameterSets`.
void appendAnnexBUnits(protocol::VideoCodec codec, std::span<const std::uint8_t> stream, Bytes& payload,
                       std::vector<Bytes>& parameterSets);

} // namespace druvel::media
