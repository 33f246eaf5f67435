#include "protocol/LatencyReport.h"

#include "protocol/WireReader.h"
#include "protocol/WireWriter.h"

namespace druvel::protocol {

namespace {

// An optional figure without a presence flag: four bytes, the sentinel for absent.
void writeSentinelOptional(WireWriter& writer, const std::optional<std::uint32_t>& value) {
    writer.writeU32(value.value_or(LatencyReport::absentSentinel));
}

// Missing from the end of the message, or the sentinel: absent. One to three bytes left is a
// truncated figure.
std::optional<std::uint32_t> readSentinelOptional(WireReader& reader) {
    if (reader.isAtEnd()) {
        return std::nullopt;
    }
    const std::uint32_t value = reader.readU32();
    if (value == LatencyReport::absentSentinel) {
        return std::nullopt;
    }
    return value;
}

} // namespace

void LatencyReport::encode(WireWriter& writer) const {
    writer.writeU32(windowMicroseconds);
    writer.writeU32(glassToGlassP50);
    writer.writeU32(glassToGlassP95);
    writer.writeU32(networkP50);
    writer.writeU32(decodeP50);
    writer.writeF32(presentedFPS);
    writer.writeU16(droppedFrames);
    writeSentinelOptional(writer, encodeP50);
    writeSentinelOptional(writer, clockUncertainty);
}

LatencyReport LatencyReport::decode(WireReader& reader) {
    LatencyReport m;
    m.windowMicroseconds = reader.readU32();
    m.glassToGlassP50 = reader.readU32();
    m.glassToGlassP95 = reader.readU32();
    m.networkP50 = reader.readU32();
    m.decodeP50 = reader.readU32();
    m.presentedFPS = reader.readF32();
    m.droppedFrames = reader.readU16();
    m.encodeP50 = readSentinelOptional(reader);
    m.clockUncertainty = readSentinelOptional(reader);
    return m;
}

} // namespace druvel::protocol
