#pragma once

#include "app/media/EncoderTuning.h"
#include "hostcore/EncoderConfiguration.h"
#include "hostcore/FrameBuffer.h"
#include "platform/Bytes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace druvel::media {

// What an encoder session hands back for one submitted picture.
struct EncoderOutput {
    // Non-zero: the session failed this picture.
    std::int32_t status = 0;
    // The session dropped the picture (or produced nothing for it).
    bool dropped = false;
    bool keyframe = false;
    // The access unit as 4-byte length-prefixed NAL units, parameter sets possibly included;
    // absent when the session produced no data.
    std::optional<Bytes> payload;
    // The parameter sets of the stream as the session describes them (raw units, in the session's
    // own order); absent when they cannot be read.
    std::optional<std::vector<Bytes>> parameterSets;
    // Bytes of each NAL unit's length field in `payload`.
    int nalLengthSize = 4;
    // The long-term-reference token the client must acknowledge, when the frame is one.
    std::optional<std::uint32_t> ltrToken;
};

// One submitted picture's per-frame options.
struct EncoderFrameRequest {
    std::int64_t presentationTime = 0; // microseconds
    bool forceKeyframe = false;
    // Only for sessions that accepted long-term references.
    std::vector<std::uint32_t> acknowledgedLTRTokens;
    bool forceLTRRefresh = false;
};

// One open encoder session of a backend. Calls come from one thread at a time.
class EncoderBackendSession {
public:
    virtual ~EncoderBackendSession() = default;

    // Submits a picture. Returns a non-zero status when the picture is refused, and then never
    // calls `output`. Otherwise `output` is called exactly once with the result (the software
    // backends call it before returning: one output per input, nothing held back).
    virtual std::int32_t encode(const hostcore::FrameBuffer& picture, const EncoderFrameRequest& request,
                                std::function<void(EncoderOutput)> output) = 0;
    // Applies a new average bitrate (bits per second) without a keyframe; with a factor, also a
    // hard limit of bitrate × factor ÷ 8 bytes per second. Failures are ignored by the caller.
    virtual void setBitrate(std::uint32_t bitsPerSecond, std::optional<double> dataRateLimitFactor) = 0;
    // Ends the session; pictures still in flight produce no output.
    virtual void invalidate() = 0;
};

// Creates encoder sessions.
class EncoderBackend {
public:
    struct Opened {
        std::shared_ptr<EncoderBackendSession> session;
        // Long-term references were asked for and the session accepted them.
        bool ltrEnabled = false;
    };

    virtual ~EncoderBackend() = default;

    // A session for the configuration with the tuning, set up for low latency: no reordering, no
    // lookahead, no periodic keyframes, the configured bitrate applied. Throws
    // VideoEncoderError::sessionCreationFailed with the status of the failing step.
    virtual Opened open(const hostcore::EncoderConfiguration& configuration, const EncoderTuning& tuning) = 0;
};

} // namespace druvel::media
