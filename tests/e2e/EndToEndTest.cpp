// The whole host over loopback UDP, for H.264 and for HEVC: built by the composition root on a
// private Xvfb of 1280 × 720 whose screen the test paints in four solid quadrants, with a private
// keyring (run-e2e-tests.sh starts it). The test client pairs with the code the host shows (the
// test approves), reconnects with IK, says Hello and watches the screen: the first keyframe shows
// the four colours, a redrawn quadrant comes as a non-key frame, a still screen gets its refinement
// frames and then nothing, a keyframe request gets one keyframe, a ping its pong, a pointer motion
// moves the X pointer, and Goodbye ends the session normally. The host's event log tells the same story. Each codec's case builds its own
// host (same keyring, so the same identity) and pairs a new client. A frame the client's transport
// gives up on a loaded machine is repaired as the protocol repairs it (the client asks for a
// keyframe), and the video's story is then told from the repairing keyframe on.
//
// The cases exist only when DRUVEL_E2E_KEYRING=1 says that the private keyring is there; otherwise
// they skip (outside CI) or fail (CI=true), so that the ordinary run never touches the user's keyring.

#include "app/streaming/StreamPipelineSettings.h"
#include "platform/Hex.h"
#include "security/Digests.h"
#include "tests/client/TestClient.h"
#include "tests/e2e/HostUnderTest.h"
#include "tests/e2e/ScreenPainter.h"
#include "tests/support/XvfbServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <future>
#include <iostream>
#include <thread>

namespace druvel::e2e {
namespace {

using namespace std::chrono_literals;
using protocol::VideoCodec;
using testclient::Clock;
using testclient::DecodedPicture;
using testclient::ReceivedEvent;
using testclient::ReceivedFrame;
using testclient::TestClient;

// Bounds of each wait: generous, as the encoders run in a sanitizer build; no figure depends on them.
constexpr auto step = 60s;
// A still screen is silent once no frame came for this long. It only says that nothing more came:
// the frames a case expects are waited for as events.
constexpr auto quiet = 2s;

constexpr std::array<Rgb, 4> quadrantColours{{{200, 40, 40}, {40, 180, 60}, {50, 60, 200}, {220, 200, 60}}};
constexpr Rgb redrawnColour{120, 40, 160};

const hostcore::HostInfo hostInfo{"測試主機", "PC", "Debian 12", "1.0"};

// "K R R R R": one letter a frame, K for a keyframe, R for a refinement frame, P for any other.
std::string sequence(const std::vector<ReceivedFrame>& frames) {
    std::string text;
    for (const auto& frame : frames) {
        text += text.empty() ? "" : " ";
        text += frame.isKeyframe() ? "K" : frame.isRefinement() ? "R" : "P";
    }
    return text;
}

std::string refinements() {
    std::string text;
    for (std::int64_t i = 0; i < streaming::StreamPipelineSettings{}.refinementCount; ++i) {
        text += " R";
    }
    return text;
}

// The video of the log from event `from` on. A receiver gives up a frame that stays incomplete for
// its loss time (a few tens of milliseconds after its last fragment), and a loaded machine can stall
// the host that long between two fragments of one frame. The client then asks for a keyframe, and
// the host answers with one and its refinements: that recovery is the protocol's, so when a frame
// was lost or could not be decoded the stretch's story starts at the keyframe that repaired it (the
// last one after the damage), and is empty until that keyframe has come.
struct Stretch {
    std::string letters; // every frame's letter, with L for a frame reported lost
    bool damaged = false; // a frame was lost or could not be decoded
    std::vector<ReceivedFrame> story;
};

Stretch stretchOf(const std::vector<ReceivedEvent>& events, std::size_t from);

// Says in the test's output that a stretch needed the repair, which a quiet machine never needs.
void noteRepair(const Stretch& stretch, const char* what) {
    if (stretch.damaged) {
        std::cout << what << ": a frame was lost or undecodable and a keyframe repaired it: " << stretch.letters << "\n";
    }
}

Stretch stretchOf(const std::vector<ReceivedEvent>& events, std::size_t from) {
    Stretch stretch;
    std::vector<ReceivedFrame> frames;
    std::size_t repairedFrom = 0; // in `frames`
    for (std::size_t i = std::min(from, events.size()); i < events.size(); ++i) {
        const auto& value = events[i].value;
        const auto* frame = std::get_if<ReceivedFrame>(&value);
        if (frame == nullptr && !std::holds_alternative<testclient::LostFrame>(value)) {
            continue;
        }
        stretch.letters += stretch.letters.empty() ? "" : " ";
        if (frame == nullptr || !frame->decodeError.empty()) {
            stretch.letters += frame == nullptr ? "L" : "E";
            stretch.damaged = true;
            repairedFrom = frames.size() + (frame == nullptr ? 0 : 1);
        } else {
            stretch.letters += frame->isKeyframe() ? "K" : frame->isRefinement() ? "R" : "P";
        }
        if (frame != nullptr) {
            frames.push_back(*frame);
        }
    }
    if (!stretch.damaged) {
        stretch.story = std::move(frames);
        return stretch;
    }
    for (std::size_t i = frames.size(); i > repairedFrom; --i) {
        if (frames[i - 1].isKeyframe()) {
            stretch.story.assign(frames.begin() + static_cast<std::ptrdiff_t>(i - 1), frames.end());
            break;
        }
    }
    return stretch;
}

// Whether the picture shows these colours in its quadrants, each plane within ±3 code values.
bool shows(const DecodedPicture& picture, const std::array<Rgb, 4>& colours, std::string* why = nullptr) {
    const auto means = picture.quadrantMeans();
    bool matches = true;
    for (std::size_t q = 0; q < 4; ++q) {
        const auto expected = testclient::bt709VideoRange(colours[q].r, colours[q].g, colours[q].b);
        const bool close = std::abs(means[q].y - expected.y) <= 3 && std::abs(means[q].u - expected.u) <= 3 &&
                           std::abs(means[q].v - expected.v) <= 3;
        if (!close && why != nullptr) {
            *why += "quadrant " + std::to_string(q) + ": Y " + std::to_string(means[q].y) + " U " +
                    std::to_string(means[q].u) + " V " + std::to_string(means[q].v) + ", expected Y " +
                    std::to_string(expected.y) + " U " + std::to_string(expected.u) + " V " +
                    std::to_string(expected.v) + "; ";
        }
        matches = matches && close;
    }
    return matches;
}

// Waits until no frame has arrived for `quiet`; false if frames keep coming for `step`.
bool waitForSilence(const TestClient& client) {
    const auto deadline = Clock::now() + step;
    while (Clock::now() < deadline) {
        Clock::time_point last{};
        for (const auto& event : client.events()) {
            if (std::holds_alternative<ReceivedFrame>(event.value)) {
                last = event.at;
            }
        }
        if (Clock::now() - last >= quiet) {
            return true;
        }
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

// Waits for the story of the video from event `from` on to end in the still screen's refinement
// frames, then for silence. The refinements follow the last change after a delay that a loaded
// machine stretches well past `quiet` (an encoder in a sanitizer build on busy cores), so silence
// alone could come before them.
::testing::AssertionResult waitForRefinementsThenSilence(const TestClient& client, std::size_t from) {
    const std::string tail = refinements();
    if (!client.waitUntil([&](const auto& events) { return sequence(stretchOf(events, from).story).ends_with(tail); },
                          step)) {
        return ::testing::AssertionFailure() << "the refinement frames never came: \""
                                             << stretchOf(client.events(), from).letters << "\"";
    }
    if (!waitForSilence(client)) {
        return ::testing::AssertionFailure() << "the still screen keeps sending frames";
    }
    return ::testing::AssertionSuccess();
}

// Whether `texts` holds `expected` in this order, others between them allowed.
::testing::AssertionResult tellsTheStory(const std::vector<std::string>& texts, const std::vector<std::string>& expected) {
    auto at = texts.begin();
    for (const auto& line : expected) {
        at = std::find(at, texts.end(), line);
        if (at == texts.end()) {
            std::string log;
            for (const auto& text : texts) {
                log += "\n  " + text;
            }
            return ::testing::AssertionFailure() << "missing, in order: \"" << line << "\"; the log:" << log;
        }
        ++at;
    }
    return ::testing::AssertionSuccess();
}

class EndToEndTest : public ::testing::TestWithParam<VideoCodec> {
protected:
    static void SetUpTestSuite() { screen_.start(1280, 720); }
    static void TearDownTestSuite() { screen_.stop(); }
    void SetUp() override { screen_.enterCase(); }

    void TearDown() override {
        client.reset();
        if (host) {
            host->stop();
        }
        host.reset();
        painter.reset();
    }

    // Paints the quadrants, builds and starts the host, pairs a new client with the shown code
    // (approved at the host), reconnects it with IK, says Hello and waits for the still screen's
    // frames: a keyframe with the four colours, then refinement, then nothing.
    void pairConnectAndWatchTheFirstFrames() {
        const VideoCodec codec = GetParam();
        painter = std::make_unique<ScreenPainter>(screen_.display());
        ASSERT_EQ(painter->width(), 1280);
        ASSERT_EQ(painter->height(), 720);
        for (int q = 0; q < 4; ++q) {
            painter->fillQuadrant(q, quadrantColours[static_cast<std::size_t>(q)]);
        }

        host = std::make_unique<HostUnderTest>(hostInfo);
        const std::uint16_t port = host->waitForPort(step);
        ASSERT_NE(port, 0) << "the host does not listen";
        const auto endpoint = protocol::HostEndpoint::hostPort("127.0.0.1", port);

        // Pairing: the code the host shows, approved at the host.
        host->controller().openPairingWindow();
        const auto shown = host->waitFor([](const auto& s) { return s.pairing.isOpen && s.pairing.code.has_value(); }, step);
        ASSERT_TRUE(shown) << "no pairing code shown";
        options.clientName = "測試手機 " + std::string(protocol::caseName(codec));
        options.deviceModel = "iPhone15,2";
        options.systemVersion = "17.5";
        options.codecs = {codec};
        client = std::make_unique<TestClient>(security::StaticKeyPair::generate(), options);
        auto pairing = std::async(std::launch::async, [&] { return client->pair(endpoint, *shown->pairing.code, step); });
        const auto asked = host->waitFor([](const auto& s) { return s.approval.has_value(); }, step);
        ASSERT_TRUE(asked) << "no approval asked";
        EXPECT_EQ(asked->approval->clientName, options.clientName);
        EXPECT_EQ(asked->approval->deviceModel, options.deviceModel);
        host->controller().resolveApproval(asked->approval->id, true);
        const security::PairedPeer paired = pairing.get();
        EXPECT_EQ(paired.name, hostInfo.hostName);
        EXPECT_EQ(platform::hexEncode(security::sha256(paired.publicKey.rawRepresentation)).substr(0, 8),
                  host->snapshot().fingerprint);

        // The pairing session goes on authenticated; this client leaves it with Goodbye instead of
        // saying Hello there.
        ASSERT_TRUE(host->waitFor([&](const auto& s) { return s.connection.has_value(); }, step));
        client->sendGoodbye(protocol::GoodbyeReason::normal);
        ASSERT_TRUE(client->waitUntil([](const auto& events) { return testclient::closeReasonIn(events).has_value(); }, step));
        EXPECT_EQ(testclient::closeReasonIn(client->events()),
                  transport::TransportCloseReason::remote(protocol::GoodbyeReason::normal));

        // IK with the stored key, Hello, and the first keyframe with the four colours.
        client->connect(endpoint, paired.publicKey);
        client->sendHello();
        ASSERT_TRUE(client->waitUntil([](const auto& events) { return !testclient::framesIn(events).empty(); }, step))
            << "no video";
        ASSERT_TRUE(waitForRefinementsThenSilence(*client, 0));
        const auto afterHello = client->events();
        afterFirstFrames = afterHello.size();
        const auto acks = testclient::messagesIn<protocol::HelloAck>(afterHello);
        ASSERT_EQ(acks.size(), 1u);
        EXPECT_EQ(acks[0].hostName, hostInfo.hostName);
        EXPECT_EQ(acks[0].protocolVersion, protocol::ProtocolVersion::current());
        ASSERT_EQ(acks[0].displays.size(), 1u);
        EXPECT_EQ(acks[0].activeDisplay, acks[0].displays[0].id);
        const auto configurations = testclient::messagesIn<protocol::StreamConfiguration>(afterHello);
        ASSERT_FALSE(configurations.empty());
        configuration = configurations.back();
        EXPECT_EQ(configuration.codec, codec);
        EXPECT_TRUE(configuration.isActive);
        EXPECT_EQ(configuration.encodedSize, (protocol::PixelSize{1280, 720}));

        const Stretch stretch = stretchOf(afterHello, 0);
        noteRepair(stretch, "the first frames");
        const auto& first = stretch.story;
        EXPECT_EQ(sequence(first), "K" + refinements()) << stretch.letters;
        for (const auto& frame : first) {
            EXPECT_EQ(frame.decodeError, "") << frame.metadata.frameNumber.rawValue;
            EXPECT_EQ(frame.metadata.configurationID, configuration.configurationID);
        }
        std::string why;
        ASSERT_NE(first.front().picture, nullptr);
        EXPECT_TRUE(shows(*first.front().picture, quadrantColours, &why)) << why;
        ASSERT_NE(first.back().picture, nullptr);
        EXPECT_TRUE(shows(*first.back().picture, quadrantColours, &why)) << why;
    }

    // Goodbye: the host closes the session normally and logs it.
    void sayGoodbye() {
        // The pairing connection already ended with the same line, so wait for one more of it.
        const std::string ended = shownName() + "中斷連線（正常結束）";
        const auto endedLines = [&](const auto& s) {
            return std::count_if(s.events.begin(), s.events.end(), [&](const auto& e) { return e.text == ended; });
        };
        const auto endedBefore = endedLines(host->snapshot());
        client->sendGoodbye(protocol::GoodbyeReason::normal);
        ASSERT_TRUE(client->waitUntil([](const auto& events) { return testclient::closeReasonIn(events).has_value(); }, step));
        EXPECT_EQ(testclient::closeReasonIn(client->events()),
                  transport::TransportCloseReason::remote(protocol::GoodbyeReason::normal));
        ASSERT_TRUE(host->waitFor([&](const auto& s) { return endedLines(s) > endedBefore; }, step));
        EXPECT_FALSE(host->snapshot().connection.has_value());
    }

    std::string shownName() const { return "「" + options.clientName + "」"; }

    std::unique_ptr<ScreenPainter> painter;
    std::unique_ptr<HostUnderTest> host;
    TestClient::Options options;
    std::unique_ptr<TestClient> client;
    protocol::StreamConfiguration configuration;
    std::size_t afterFirstFrames = 0; // events in the log once the first frames have come

    static inline SuiteDisplay screen_;
};

TEST_P(EndToEndTest, PairsReconnectsStreamsTheScreenAnswersAndSaysGoodbye) {
    ASSERT_NO_FATAL_FAILURE(pairConnectAndWatchTheFirstFrames());

    // A redrawn quadrant comes as frames that refer to the earlier ones, then refinement, then
    // nothing (after a loss: the repairing keyframe, then refinement).
    std::array<Rgb, 4> redrawn = quadrantColours;
    redrawn[3] = redrawnColour;
    const std::size_t beforeRedraw = afterFirstFrames;
    painter->fillQuadrant(3, redrawnColour);
    ASSERT_TRUE(client->waitUntil(
        [&](const auto& events) {
            const auto frames = stretchOf(events, beforeRedraw).story;
            return std::any_of(frames.begin(), frames.end(), [&](const auto& f) { return f.picture && shows(*f.picture, redrawn); });
        },
        step))
        << "the redrawn quadrant never showed: " << stretchOf(client->events(), beforeRedraw).letters;
    ASSERT_TRUE(waitForRefinementsThenSilence(*client, beforeRedraw));
    const auto afterRedraw = client->events();
    const Stretch redraw = stretchOf(afterRedraw, beforeRedraw);
    noteRepair(redraw, "the redrawn quadrant");
    const std::string secondSequence = sequence(redraw.story);
    EXPECT_EQ(std::count(secondSequence.begin(), secondSequence.end(), 'K'), redraw.damaged ? 1 : 0) << redraw.letters;
    EXPECT_EQ(secondSequence.substr(0, 1), redraw.damaged ? "K" : "P") << redraw.letters;
    EXPECT_TRUE(secondSequence.ends_with(refinements())) << redraw.letters;
    EXPECT_EQ(std::count(secondSequence.begin(), secondSequence.end(), 'R'),
              streaming::StreamPipelineSettings{}.refinementCount)
        << redraw.letters;
    std::string why;
    ASSERT_NE(redraw.story.back().picture, nullptr);
    EXPECT_TRUE(shows(*redraw.story.back().picture, redrawn, &why)) << why;

    // A keyframe request gets one keyframe, of the screen as it is (and a loss meanwhile one more).
    const std::size_t beforeRequest = afterRedraw.size();
    client->requestKeyframe(configuration.streamID);
    ASSERT_TRUE(client->waitUntil(
        [&](const auto& events) {
            const auto frames = stretchOf(events, beforeRequest).story;
            return std::any_of(frames.begin(), frames.end(), [](const auto& f) { return f.isKeyframe(); });
        },
        step))
        << "no keyframe after the request: " << stretchOf(client->events(), beforeRequest).letters;
    ASSERT_TRUE(waitForSilence(*client));
    const Stretch answer = stretchOf(client->events(), beforeRequest);
    noteRepair(answer, "the requested keyframe");
    const std::string answerSequence = sequence(answer.story);
    if (!answer.damaged) {
        EXPECT_EQ(std::count(answerSequence.begin(), answerSequence.end(), 'K'), 1) << answer.letters;
    }
    const auto keyframe =
        std::find_if(answer.story.rbegin(), answer.story.rend(), [](const auto& f) { return f.isKeyframe(); });
    ASSERT_NE(keyframe, answer.story.rend()) << answer.letters;
    ASSERT_NE(keyframe->picture, nullptr);
    EXPECT_TRUE(shows(*keyframe->picture, redrawn, &why)) << why;

    // A ping gets its pong.
    const std::uint32_t ping = client->sendPing();
    ASSERT_TRUE(client->waitUntil(
        [&](const auto& events) {
            const auto pongs = testclient::messagesIn<protocol::Pong>(events);
            return std::any_of(pongs.begin(), pongs.end(), [&](const auto& p) { return p.id == ping; });
        },
        step))
        << "no pong";
    const auto pong = testclient::messagesIn<protocol::Pong>(client->events()).back();
    EXPECT_LE(pong.hostReceiveTime.rawValue, pong.hostSendTime.rawValue);

    // Input: a pointer motion moves the pointer on the screen (to a place of this case's own, as
    // the cases share the screen).
    const std::pair<int, int> target = GetParam() == VideoCodec::h264 ? std::pair{100, 200} : std::pair{300, 150};
    ASSERT_NE(painter->pointer(), target);
    protocol::PointerMotion motion;
    motion.sequence = protocol::InputSequence{1};
    motion.displayID = configuration.displayID;
    motion.location = protocol::DisplayPoint{double(target.first), double(target.second)};
    motion.clientTime = TestClient::now();
    client->sendInput(protocol::InputEvent{motion});
    const auto deadline = Clock::now() + step;
    while (painter->pointer() != target && Clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(painter->pointer(), target);

    ASSERT_NO_FATAL_FAILURE(sayGoodbye());
    const std::string name = shownName();
    EXPECT_TRUE(tellsTheStory(host->eventTexts(), {
                                                      "開始在 UDP 0 監聽",
                                                      "配對視窗已開啟（120 秒）",
                                                      "未配對的裝置已連線，等待配對",
                                                      name + "（iPhone15,2）開始配對",
                                                      "配對碼驗證完成，等待在這台電腦上允許" + name,
                                                      "已與" + name + "完成配對",
                                                      name + "已通過驗證",
                                                      name + "中斷連線（正常結束）",
                                                      name + "已通過驗證",
                                                      name + "已連線（iPhone15,2，17.5）",
                                                      "開始傳送畫面（screen）",
                                                      name + "中斷連線（正常結束）",
                                                  }));
}

INSTANTIATE_TEST_SUITE_P(Codecs, EndToEndTest, ::testing::Values(VideoCodec::h264, VideoCodec::hevc),
                         [](const auto& info) { return std::string(protocol::caseName(info.param)); });

} // namespace
} // namespace druvel::e2e
