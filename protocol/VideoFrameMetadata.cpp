#include "protocol/VideoFrameMetadata.h"

#include "protocol/WireReader.h"
#include "protocol/WireWriter.h"

namespace druvel::protocol {

void VideoFrameMetadata::encode(WireWriter& writer) const {
    streamID.encode(writer);
    frameNumber.encode(writer);
    configurationID.encode(writer);
    flags.encode(writer);
    captureTime.encode(writer);
    encodeCompleteTime.encode(writer);
    sourceRect.encode(writer);
    writer.writeArray(parameterSets, "VideoFrameMetadata.parameterSets",
                      [](WireWriter& w, const Bytes& set) { w.writeBytes(set); });
    writer.writeBool(ltrToken.has_value());
    if (ltrToken) {
        writer.writeU32(*ltrToken);
    }
}

VideoFrameMetadata VideoFrameMetadata::decode(WireReader& reader) {
    VideoFrameMetadata m;
    m.streamID = StreamID::decode(reader);
    m.frameNumber = FrameNumber::decode(reader);
    m.configurationID = ConfigurationID::decode(reader);
    m.flags = VideoFrameFlags::decode(reader);
    m.captureTime = HostTimestamp::decode(reader);
    m.encodeCompleteTime = HostTimestamp::decode(reader);
    m.sourceRect = DisplayRect::decode(reader);
    m.parameterSets = reader.readArray("VideoFrameMetadata.parameterSets", [](WireReader& r) { return r.readBytes(); });
    if (reader.readOptionalFlag()) {
        m.ltrToken = reader.readU32();
    }
    return m;
}

} // namespace druvel::protocol
