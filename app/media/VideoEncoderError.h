#pragma once

#include "protocol/ChromaFormat.h"
#include "protocol/Geometry.h"

#include <cstdint>
#include <exception>
#include <string>

namespace druvel::media {

// Every failure of the video encoder. description() (also what()) is the English text of the case.
class VideoEncoderError : public std::exception {
public:
    enum class Kind { sessionCreationFailed, unsupportedChroma, invalidSize, encodeFailed, malformedOutput, missingParameterSets };

    static VideoEncoderError sessionCreationFailed(std::int32_t status);
    static VideoEncoderError unsupportedChroma(protocol::ChromaFormat chroma);
    static VideoEncoderError invalidSize(protocol::PixelSize size);
    static VideoEncoderError encodeFailed(std::int32_t status);
    static VideoEncoderError malformedOutput(std::string text);
    static VideoEncoderError missingParameterSets();

    Kind kind() const { return kind_; }
    std::int32_t status() const { return status_; }
    protocol::ChromaFormat chroma() const { return chroma_; }
    protocol::PixelSize size() const { return size_; }
    const std::string& text() const { return text_; }

    const std::string& description() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const VideoEncoderError& other) const {
        return kind_ == other.kind_ && status_ == other.status_ && chroma_ == other.chroma_ &&
               size_ == other.size_ && text_ == other.text_;
    }

private:
    VideoEncoderError(Kind kind, std::string description) : kind_(kind), description_(std::move(description)) {}

    Kind kind_;
    std::int32_t status_ = 0;
    protocol::ChromaFormat chroma_ = protocol::ChromaFormat::yuv420;
    protocol::PixelSize size_;
    std::string text_;
    std::string description_;
};

} // namespace druvel::media
