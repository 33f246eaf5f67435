#include "app/media/VideoEncoderError.h"

namespace druvel::media {

VideoEncoderError VideoEncoderError::sessionCreationFailed(std::int32_t status) {
    VideoEncoderError e(Kind::sessionCreationFailed,
                        "VTCompressionSessionCreate failed (" + std::to_string(status) + ")");
    e.status_ = status;
    return e;
}

VideoEncoderError VideoEncoderError::unsupportedChroma(protocol::ChromaFormat chroma) {
    VideoEncoderError e(Kind::unsupportedChroma, "chroma " + std::string(protocol::caseName(chroma)) +
                                                     " is not supported by the encoder");
    e.chroma_ = chroma;
    return e;
}

VideoEncoderError VideoEncoderError::invalidSize(protocol::PixelSize size) {
    VideoEncoderError e(Kind::invalidSize, "invalid encode size " + std::to_string(size.width) + "x" +
                                               std::to_string(size.height));
    e.size_ = size;
    return e;
}

VideoEncoderError VideoEncoderError::encodeFailed(std::int32_t status) {
    VideoEncoderError e(Kind::encodeFailed, "encode failed (" + std::to_string(status) + ")");
    e.status_ = status;
    return e;
}

VideoEncoderError VideoEncoderError::malformedOutput(std::string text) {
    VideoEncoderError e(Kind::malformedOutput, "malformed encoder output: " + text);
    e.text_ = std::move(text);
    return e;
}

VideoEncoderError VideoEncoderError::missingParameterSets() {
    return VideoEncoderError(Kind::missingParameterSets, "keyframe without parameter sets");
}

} // namespace druvel::media
