#pragma once

// An encoder backend whose sessions answer as a test scripts them: creation failures, refused
// submissions, dropped or failed output, keyframes with chosen parameter sets, and output held
// back until the test releases it. Every call is recorded.

#include "app/media/EncoderBackend.h"
#include "app/media/VideoEncoderError.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace druvel::testsupport {

class ScriptedEncoderBackend final : public media::EncoderBackend {
public:
    struct OpenCall {
        hostcore::EncoderConfiguration configuration;
        media::EncoderTuning tuning;
    };
    struct EncodeCall {
        int session = 0; // index of the session in sessions
        media::EncoderFrameRequest request;
    };
    struct BitrateCall {
        int session = 0;
        std::uint32_t bitsPerSecond = 0;
        std::optional<double> factor;
    };

    // Each open consumes one entry: a status makes it fail with sessionCreationFailed; nothing
    // queued opens successfully.
    std::deque<std::int32_t> openFailures;
    bool acceptLTR = false;
    // Each encode consumes one entry: non-zero refuses the submission.
    std::deque<std::int32_t> encodeStatuses;
    // Builds the output of a submitted picture; by default a keyframe exactly when one was forced,
    // with the codec's parameter sets in-band and in the description.
    std::function<media::EncoderOutput(const media::EncoderFrameRequest&, protocol::VideoCodec)> outputFor;
    // When set, output is held in `held` until the test calls release().
    bool holdOutput = false;

    std::vector<OpenCall> opens;
    std::vector<EncodeCall> encodes;
    std::vector<BitrateCall> bitrates;
    std::vector<int> invalidated;

    static Bytes unit(std::vector<std::uint8_t> bytes) { return bytes; }
    // NAL units by type: HEVC header bytes and H.264 header bytes.
    static Bytes hevcUnit(int type, std::uint8_t fill = 0xAB) {
        return {static_cast<std::uint8_t>(type << 1), 0x01, fill, fill};
    }
    static Bytes h264Unit(int type, std::uint8_t fill = 0xCD) {
        return {static_cast<std::uint8_t>(0x60 | type), fill, fill};
    }
    static Bytes lengthPrefixed(const std::vector<Bytes>& units) {
        Bytes out;
        for (const auto& u : units) {
            const auto n = static_cast<std::uint32_t>(u.size());
            out.insert(out.end(), {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                                   static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
            out.insert(out.end(), u.begin(), u.end());
        }
        return out;
    }

    static media::EncoderOutput defaultOutput(const media::EncoderFrameRequest& request, protocol::VideoCodec codec) {
        media::EncoderOutput out;
        out.keyframe = request.forceKeyframe;
        const bool hevc = codec == protocol::VideoCodec::hevc;
        std::vector<Bytes> sets = hevc ? std::vector<Bytes>{hevcUnit(32), hevcUnit(33), hevcUnit(34)}
                                       : std::vector<Bytes>{h264Unit(7), h264Unit(8)};
        std::vector<Bytes> units;
        if (out.keyframe) {
            units = sets;
            units.push_back(hevc ? hevcUnit(19) : h264Unit(5));
        } else {
            units.push_back(hevc ? hevcUnit(1) : h264Unit(1));
        }
        out.payload = lengthPrefixed(units);
        out.parameterSets = sets;
        return out;
    }

    void release() {
        std::vector<std::function<void()>> pending;
        {
            std::lock_guard lock(mutex_);
            pending.swap(held_);
        }
        for (auto& f : pending) {
            f();
        }
    }

    Opened open(const hostcore::EncoderConfiguration& configuration, const media::EncoderTuning& tuning) override {
        opens.push_back({configuration, tuning});
        if (!openFailures.empty()) {
            const auto status = openFailures.front();
            openFailures.pop_front();
            throw media::VideoEncoderError::sessionCreationFailed(status);
        }
        const int index = sessionCount_++;
        return Opened{std::make_shared<Session>(*this, index, configuration.codec), acceptLTR};
    }

private:
    class Session final : public media::EncoderBackendSession {
    public:
        Session(ScriptedEncoderBackend& owner, int index, protocol::VideoCodec codec)
            : owner_(owner), index_(index), codec_(codec) {}

        std::int32_t encode(const hostcore::FrameBuffer&, const media::EncoderFrameRequest& request,
                            std::function<void(media::EncoderOutput)> output) override {
            owner_.encodes.push_back({index_, request});
            if (!owner_.encodeStatuses.empty()) {
                const auto status = owner_.encodeStatuses.front();
                owner_.encodeStatuses.pop_front();
                if (status != 0) {
                    return status;
                }
            }
            auto result = owner_.outputFor ? owner_.outputFor(request, codec_) : defaultOutput(request, codec_);
            if (owner_.holdOutput) {
                std::lock_guard lock(owner_.mutex_);
                owner_.held_.push_back([output, result] { output(result); });
            } else {
                output(std::move(result));
            }
            return 0;
        }
        void setBitrate(std::uint32_t bitsPerSecond, std::optional<double> factor) override {
            owner_.bitrates.push_back({index_, bitsPerSecond, factor});
        }
        void invalidate() override { owner_.invalidated.push_back(index_); }

    private:
        ScriptedEncoderBackend& owner_;
        int index_;
        protocol::VideoCodec codec_;
    };

    std::mutex mutex_;
    std::vector<std::function<void()>> held_;
    int sessionCount_ = 0;
};

} // namespace druvel::testsupport
