// The test client against a small scripted host over loopback UDP: the host's listener, its pairing
// machine and a real encoder, driven by hand. Shows that the client pairs with the right code and
// not with a wrong one, reconnects with IK to the key it stored, and decodes the frames it receives
// to the colours that were encoded.

#include "app/media/SoftwareVideoEncoder.h"
#include "app/media/X265Backend.h"
#include "platform/Hex.h"
#include "security/PairingHostStateMachine.h"
#include "security/SystemSecureRandomSource.h"
#include "tests/client/ClientState.h"
#include "tests/client/PairingCodeText.h"
#include "tests/client/TestClient.h"
#include "tests/transport/UDPTestWorld.h"
#include "transport/TransportConnectError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace druvel::testclient {
namespace {

using namespace std::chrono_literals;
using protocol::SessionMessage;
using protocol::VideoCodec;

struct Colour {
    std::uint8_t y, u, v;
};

// Four solid quadrants: top left, top right, bottom left, bottom right.
using Quadrants = std::array<Colour, 4>;
constexpr Quadrants firstPicture{{{81, 90, 240}, {145, 54, 34}, {41, 240, 110}, {210, 16, 146}}};

constexpr protocol::PixelSize pictureSize{640, 360};

void paint(hostcore::FrameBuffer& picture, const Quadrants& colours) {
    const auto size = picture.size();
    auto luma = picture.lumaPlane();
    auto chroma = picture.chromaPlane();
    const auto quadrant = [&](int x, int y) {
        return colours[static_cast<std::size_t>((y >= size.height / 2 ? 2 : 0) + (x >= size.width / 2 ? 1 : 0))];
    };
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            luma[static_cast<std::size_t>(y) * picture.lumaStride() + static_cast<std::size_t>(x)] = quadrant(x, y).y;
        }
    }
    for (int y = 0; y < size.height / 2; ++y) {
        for (int x = 0; x < size.width / 2; ++x) {
            const auto colour = quadrant(2 * x, 2 * y);
            const std::size_t at = static_cast<std::size_t>(y) * picture.chromaStride() + 2 * static_cast<std::size_t>(x);
            chroma[at] = colour.u;
            chroma[at + 1] = colour.v;
        }
    }
}

void expectQuadrants(const DecodedPicture& picture, const Quadrants& colours) {
    ASSERT_EQ(picture.width, pictureSize.width);
    ASSERT_EQ(picture.height, pictureSize.height);
    const auto means = picture.quadrantMeans();
    for (std::size_t q = 0; q < 4; ++q) {
        EXPECT_NEAR(means[q].y, colours[q].y, 3) << "quadrant " << q;
        EXPECT_NEAR(means[q].u, colours[q].u, 3) << "quadrant " << q;
        EXPECT_NEAR(means[q].v, colours[q].v, 3) << "quadrant " << q;
    }
}

struct CollectingHandler final : hostcore::EncodedFrameHandler {
    std::vector<protocol::EncodedVideoFrame> frames;
    void didEncodeFrame(hostcore::VideoEncoding&, const protocol::EncodedVideoFrame& frame) override {
        frames.push_back(frame);
    }
    void didFailEncoding(hostcore::VideoEncoding&, std::exception_ptr) override {}
};

// The host's owner: pairs unpaired sessions with its code, answers Hello with HelloAck, a stream
// configuration for the client's first codec and a keyframe of `firstPicture`, answers pings,
// keyframe requests and Goodbye. Everything runs on its queue.
class ScriptedHost final : public transport::TransportSessionDelegate {
public:
    ScriptedHost(transport::test::UDPWorld& world, std::uint32_t code) : world_(world), code_(code) {}

    void accept(const std::shared_ptr<transport::TransportSession>& session, const std::shared_ptr<ScriptedHost>& self) {
        queue->runSync([&] {
            if (!world_.store->isAuthorized(session->remoteStaticKey()->rawRepresentation)) {
                security::PairingContext context{security::PairingCode(code_), *session->handshakeHash(),
                                                 protocol::StaticPublicKey{world_.hostKey.publicKey()},
                                                 *session->remoteStaticKey()};
                auto machine = std::make_unique<security::PairingHostStateMachine>(
                    std::move(context), "Studio", std::make_shared<security::SystemSecureRandomSource>(),
                    [] { return platform::Date::now(); });
                machine->begin();
                machines_[session.get()] = std::move(machine);
            }
            sessions_.push_back(session);
        });
        session->setDelegate(self, queue);
    }

    void didChangeState(const std::shared_ptr<transport::TransportSession>&, const transport::TransportState&) override {}
    void didReceiveMessage(const std::shared_ptr<transport::TransportSession>& session,
                           const SessionMessage& message) override {
        if (auto machine = machines_.find(session.get()); machine != machines_.end()) {
            const auto step = machine->second->handle(message);
            std::visit(
                [&](const auto& value) {
                    using S = std::decay_t<decltype(value)>;
                    if constexpr (std::is_same_v<S, security::PairingStep::Send>) {
                        for (const auto& reply : value.messages) {
                            session->send(reply);
                        }
                    } else {
                        for (const auto& reply : value.finalMessages) {
                            session->send(reply);
                        }
                        if constexpr (std::is_same_v<S, security::PairingStep::Completed>) {
                            world_.store->save(value.peer);
                            pairingOutcomes.push_back("completed");
                        } else {
                            pairingOutcomes.push_back("failed");
                        }
                        // Closes once the result has had time to travel.
                        queue->postAfter(200ms, [session] { session->close(protocol::GoodbyeReason::normal); });
                    }
                },
                step.value);
            return;
        }
        if (const auto* hello = std::get_if<protocol::Hello>(&message); hello != nullptr && endsAfterHello) {
            session->send(SessionMessage{protocol::Goodbye{*endsAfterHello, "ended by the host"}});
            session->close(*endsAfterHello);
        } else if (hello != nullptr) {
            protocol::HelloAck ack;
            ack.protocolVersion = protocol::ProtocolVersion::current();
            ack.hostName = "Studio";
            ack.activeDisplay = protocol::DisplayID{1};
            session->send(SessionMessage{ack});
            codec_ = hello->capabilities.codecs.at(0);
            protocol::StreamConfiguration configuration;
            configuration.streamID = protocol::StreamID{0};
            configuration.configurationID = protocol::ConfigurationID{1};
            configuration.isActive = true;
            configuration.displayID = protocol::DisplayID{1};
            configuration.codec = codec_;
            configuration.encodedSize = pictureSize;
            configuration.maxFrameRate = 30;
            configuration.targetBitrate = 4'000'000;
            session->send(SessionMessage{configuration});
            hostcore::EncoderConfiguration encoder;
            encoder.codec = codec_;
            encoder.size = pictureSize;
            encoder.frameRate = 30;
            encoder.targetBitrate = 4'000'000;
            encoder_->configure(encoder, configuration.streamID, configuration.configurationID, handler_);
            sendPicture(*session, firstPicture, false);
        } else if (const auto* ping = std::get_if<protocol::Ping>(&message)) {
            session->send(SessionMessage{protocol::Pong{ping->id, ping->clientSendTime, {}, {}}});
        } else if (const auto* request = std::get_if<protocol::KeyframeRequest>(&message)) {
            keyframeRequests_.push_back(*request);
            sendPicture(*session, firstPicture, true);
        } else if (std::holds_alternative<protocol::Goodbye>(message)) {
            session->close(protocol::GoodbyeReason::normal);
        }
    }
    void didReceiveVideoFrame(const std::shared_ptr<transport::TransportSession>&, const protocol::EncodedVideoFrame&,
                              const transport::FrameReceiveTiming&) override {}
    void didLoseVideoFrame(const std::shared_ptr<transport::TransportSession>&, protocol::FrameNumber,
                           protocol::StreamID) override {}
    void didUpdateStats(const std::shared_ptr<transport::TransportSession>&, const transport::TransportStats&) override {}

    void sendPicture(transport::TransportSession& session, const Quadrants& colours, bool keyframe, bool sent = true) {
        auto picture = pool_->acquire();
        paint(*picture, colours);
        hostcore::CapturedFrame frame;
        frame.pixelBuffer = picture;
        frame.captureTime = protocol::HostTimestamp{++frameTime_ * 33'333};
        hostcore::EncodeOptions options;
        options.forceKeyframe = keyframe;
        encoder_->encode(frame, options);
        for (const auto& encoded : handler_->frames) {
            if (sent) {
                session.sendVideoFrame(encoded);
            }
        }
        handler_->frames.clear();
    }

    // The sessions the host was given, in order; on the queue.
    std::vector<std::shared_ptr<transport::TransportSession>> sessions() {
        std::vector<std::shared_ptr<transport::TransportSession>> copy;
        queue->runSync([&] { copy = sessions_; });
        return copy;
    }
    void redraw(const Quadrants& colours) {
        queue->runSync([&] { sendPicture(*sessions_.back(), colours, false); });
    }
    // Encodes a redrawn picture, which the next frames refer to, and sends nothing: to the client a
    // frame the network lost.
    void loseRedraw(const Quadrants& colours) {
        queue->runSync([&] { sendPicture(*sessions_.back(), colours, false, false); });
    }
    std::vector<protocol::KeyframeRequest> keyframeRequests() {
        std::vector<protocol::KeyframeRequest> copy;
        queue->runSync([&] { copy = keyframeRequests_; });
        return copy;
    }

    std::shared_ptr<platform::AsioSerialQueue> queue = std::make_shared<platform::AsioSerialQueue>("test.host");
    std::vector<std::string> pairingOutcomes;
    // When set (before any client comes), a Hello is answered by ending the session for this reason.
    std::optional<protocol::GoodbyeReason> endsAfterHello;

private:
    transport::test::UDPWorld& world_;
    std::uint32_t code_;
    std::map<transport::TransportSession*, std::unique_ptr<security::PairingHostStateMachine>> machines_;
    std::vector<std::shared_ptr<transport::TransportSession>> sessions_;
    std::vector<protocol::KeyframeRequest> keyframeRequests_;
    VideoCodec codec_ = VideoCodec::h264;
    std::shared_ptr<media::SoftwareVideoEncoder> encoder_ =
        media::SoftwareVideoEncoder::make(std::make_shared<media::LibraryEncoderBackend>(), std::nullopt,
                                          [](platform::LogLevel, const std::string&) {});
    std::shared_ptr<CollectingHandler> handler_ = std::make_shared<CollectingHandler>();
    std::shared_ptr<hostcore::FramePool> pool_ = hostcore::FramePool::make(pictureSize, 4);
    std::uint64_t frameTime_ = 0;
};

class TestClientTest : public ::testing::TestWithParam<VideoCodec> {
protected:
    void SetUp() override {
        listener = world.makeListener();
        listener->start(0, std::nullopt, [this](const std::shared_ptr<transport::TransportSession>& session) {
            host->accept(session, host);
        });
        port = listener->waitUntilReady();
        endpoint = protocol::HostEndpoint::hostPort("127.0.0.1", port);
    }
    void TearDown() override {
        listener->stop();
        for (const auto& session : host->sessions()) {
            session->close(protocol::GoodbyeReason::hostShuttingDown);
        }
    }

    static bool closed(const std::vector<ReceivedEvent>& events) { return closeReasonIn(events).has_value(); }

    transport::test::UDPWorld world;
    std::shared_ptr<ScriptedHost> host = std::make_shared<ScriptedHost>(world, 482915);
    std::shared_ptr<transport::UDPTransportListener> listener;
    std::uint16_t port = 0;
    protocol::HostEndpoint endpoint;
};

TEST_P(TestClientTest, PairsReconnectsWithTheStoredKeyAndDecodesWhatTheHostEncoded) {
    TestClient::Options options;
    options.codecs = {GetParam()};
    TestClient client(world.clientKey, options);

    const security::PairedPeer paired = client.pair(endpoint, security::PairingCode(482915), 20s);
    EXPECT_EQ(paired.publicKey.rawRepresentation, world.hostKey.publicKey());
    EXPECT_EQ(paired.name, "Studio");
    EXPECT_TRUE(world.store->isAuthorized(world.clientKey.publicKey()));

    client.connect(endpoint, paired.publicKey);
    client.sendHello();
    ASSERT_TRUE(client.waitUntil([](const auto& events) { return !framesIn(events).empty(); }, 20s));
    const auto first = framesIn(client.events()).front();
    EXPECT_TRUE(first.isKeyframe());
    EXPECT_EQ(first.decodeError, "");
    ASSERT_NE(first.picture, nullptr);
    expectQuadrants(*first.picture, firstPicture);
    EXPECT_EQ(messagesIn<protocol::HelloAck>(client.events()).size(), 1u);
    ASSERT_EQ(messagesIn<protocol::StreamConfiguration>(client.events()).size(), 1u);
    EXPECT_EQ(messagesIn<protocol::StreamConfiguration>(client.events())[0].codec, GetParam());

    // A changed quadrant comes as a frame that refers to the first one.
    Quadrants changed = firstPicture;
    changed[3] = Colour{120, 200, 60};
    host->redraw(changed);
    ASSERT_TRUE(client.waitUntil([](const auto& events) { return framesIn(events).size() == 2; }, 20s));
    const auto second = framesIn(client.events())[1];
    EXPECT_FALSE(second.isKeyframe());
    ASSERT_NE(second.picture, nullptr);
    expectQuadrants(*second.picture, changed);
    EXPECT_EQ(client.latestPicture(), second.picture);

    // Nothing was lost, so nothing was asked for.
    EXPECT_TRUE(host->keyframeRequests().empty());

    const std::uint32_t ping = client.sendPing();
    ASSERT_TRUE(client.waitUntil([](const auto& events) { return !messagesIn<protocol::Pong>(events).empty(); }, 20s));
    EXPECT_EQ(messagesIn<protocol::Pong>(client.events())[0].id, ping);

    client.sendGoodbye();
    ASSERT_TRUE(client.waitUntil(closed, 20s));
    EXPECT_EQ(closeReasonIn(client.events()), transport::TransportCloseReason::remote(protocol::GoodbyeReason::normal));
}

// A frame that never completes is given up by the transport after its loss time; the client then
// asks for a keyframe, as a phone does, naming the last frame it decoded, and the host's keyframe
// repairs the picture.
TEST_P(TestClientTest, AsksForAKeyframeWhenAFrameIsLost) {
    TestClient::Options options;
    options.codecs = {GetParam()};
    TestClient client(world.clientKey, options);
    const security::PairedPeer paired = client.pair(endpoint, security::PairingCode(482915), 20s);
    client.connect(endpoint, paired.publicKey);
    client.sendHello();
    ASSERT_TRUE(client.waitUntil([](const auto& events) { return !framesIn(events).empty(); }, 20s));
    const auto first = framesIn(client.events()).front();
    ASSERT_TRUE(first.isKeyframe());

    Quadrants changed = firstPicture;
    changed[0] = Colour{120, 200, 60};
    host->loseRedraw(changed);
    host->redraw(changed);
    const auto keyframes = [](const std::vector<ReceivedEvent>& events) {
        const auto frames = framesIn(events);
        return std::count_if(frames.begin(), frames.end(), [](const auto& f) { return f.isKeyframe(); });
    };
    ASSERT_TRUE(client.waitUntil([&](const auto& events) { return keyframes(events) >= 2; }, 20s))
        << "no keyframe after the loss";

    const auto events = client.events();
    const auto lost = std::find_if(events.begin(), events.end(),
                                   [](const auto& e) { return std::holds_alternative<LostFrame>(e.value); });
    ASSERT_NE(lost, events.end());
    EXPECT_EQ(std::get<LostFrame>(lost->value).frameNumber, first.metadata.frameNumber.next());
    const auto requests = host->keyframeRequests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].reason, protocol::KeyframeReason::unrecoverableLoss);
    EXPECT_EQ(requests[0].lastDecodedFrame, first.metadata.frameNumber);
    const auto repaired = framesIn(events).back();
    EXPECT_TRUE(repaired.isKeyframe());
    EXPECT_EQ(repaired.decodeError, "");
    ASSERT_NE(repaired.picture, nullptr);
    expectQuadrants(*repaired.picture, firstPicture);
}

// The units handed over as they arrive are the host's, whole: decoded later, off the client's
// queue, they give the pictures the client itself did not decode.
TEST_P(TestClientTest, HandsOverEveryAccessUnitForDecodingLater) {
    std::mutex lock;
    std::vector<protocol::EncodedVideoFrame> units;
    TestClient::Options options;
    options.codecs = {GetParam()};
    options.decodeEveryFrame = false;
    options.onEncodedFrame = [&](const protocol::EncodedVideoFrame& frame) {
        std::lock_guard guard(lock);
        units.push_back(frame);
    };
    TestClient client(world.clientKey, options);
    const security::PairedPeer paired = client.pair(endpoint, security::PairingCode(482915), 20s);
    client.connect(endpoint, paired.publicKey);
    client.sendHello();
    ASSERT_TRUE(client.waitUntil([](const auto& events) { return framesIn(events).size() == 1; }, 20s));
    Quadrants changed = firstPicture;
    changed[0] = Colour{120, 200, 60};
    host->redraw(changed);
    ASSERT_TRUE(client.waitUntil([](const auto& events) { return framesIn(events).size() == 2; }, 20s));
    // Past the first picture the client records frames undecoded.
    EXPECT_EQ(framesIn(client.events())[1].picture, nullptr);

    std::lock_guard guard(lock);
    ASSERT_EQ(units.size(), 2u);
    const auto frames = framesIn(client.events());
    VideoDecoder decoder(GetParam());
    for (std::size_t i = 0; i < units.size(); ++i) {
        EXPECT_EQ(units[i].metadata.frameNumber, frames[i].metadata.frameNumber);
        EXPECT_EQ(units[i].payload.size(), frames[i].payloadSize);
        const auto picture = decoder.decode(units[i]);
        ASSERT_TRUE(picture.has_value()) << "unit " << i;
        expectQuadrants(*picture, i == 0 ? firstPicture : changed);
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, TestClientTest, ::testing::Values(VideoCodec::h264, VideoCodec::hevc),
                         [](const auto& info) { return std::string(protocol::caseName(info.param)); });

TEST_F(TestClientTest, AWrongCodeFailsOnBothSidesAndPairsNothing) {
    TestClient client(world.clientKey);
    try {
        client.pair(endpoint, security::PairingCode(482914), 20s);
        FAIL() << "paired with a wrong code";
    } catch (const PairingFailedError& error) {
        EXPECT_STREQ(error.what(), "pairing failed: codeMismatch");
    }
    EXPECT_FALSE(world.store->isAuthorized(world.clientKey.publicKey()));
    EXPECT_TRUE(client.waitUntil(closed, 20s));
    // Without a pairing the host still takes IK connections only from devices it knows.
    EXPECT_THROW(client.connect(endpoint, protocol::StaticPublicKey{security::StaticKeyPair::generate().publicKey()}),
                 transport::TransportConnectError);
}

// The code as the host shows it, and as people retype it; anything else is refused.
TEST(PairingCodeTextTest, TakesSixDigitsWithOrWithoutTheHostsGroupingAndNothingElse) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> value;
    };
    const Case cases[] = {
        {"560279", 560279},  {"560 279", 560279}, {"560-279", 560279}, {"000000", 0},      {"012 345", 12345},
        {"56027", {}},       {"5602790", {}},     {"560  279", {}},    {"560_279", {}},    {"56 0279", {}},
        {"5602 79", {}},     {" 560279", {}},     {"560279 ", {}},     {"+60279", {}},     {"-60279", {}},
        {"560 27x", {}},     {"56O279", {}},      {"560-2 9", {}},     {"", {}},           {"１２３４５６", {}},
    };
    for (const Case& c : cases) {
        const auto code = pairingCodeFromText(c.text);
        ASSERT_EQ(code.has_value(), c.value.has_value()) << '"' << c.text << '"';
        if (code) {
            EXPECT_EQ(code->value, *c.value) << '"' << c.text << '"';
        }
    }
}

// What one run of the druvel-test-client program gave: its exit status and its two outputs.
struct ToolRun {
    int status = -1;
    std::string output;
    std::string errors;
};

std::string fileText(const std::filesystem::path& path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

ToolRun runTool(const std::filesystem::path& folder, std::vector<std::string> arguments) {
    const std::string output = (folder / "tool.out").string();
    const std::string errors = (folder / "tool.err").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string program = DRUVEL_TEST_CLIENT_PROGRAM;
    std::vector<char*> argv{program.data()};
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    ToolRun run;
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        waitpid(pid, &run.status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
    run.output = fileText(output);
    run.errors = fileText(errors);
    return run;
}

int exitCode(const ToolRun& run) { return WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1; }

// The program as a person runs it against a paired host: it ends the session itself after the
// frames it was asked for and exits 0; a session the host ends (here with notPaired, as the host
// does for a phone whose pairing it removed) makes it exit 1 and say why.
TEST_F(TestClientTest, TheProgramExitsOneNamingTheReasonWhenTheHostEndsTheSession) {
    const auto folder = std::filesystem::temp_directory_path() / ("druvel-client-tool-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string statePath = (folder / "state.json").string();
    ClientState state;
    state.identity = world.clientKey;
    state.hostKey = protocol::StaticPublicKey{world.hostKey.publicKey()};
    state.hostName = "Studio";
    state.save(statePath);
    world.pairClient();
    const std::string hostPort = "127.0.0.1:" + std::to_string(port);

    const ToolRun streamed = runTool(folder, {"--state", statePath, "--connect", hostPort, "--codec", "h264",
                                              "--frames", "1", "--seconds", "60"});
    EXPECT_EQ(exitCode(streamed), 0) << streamed.errors;
    EXPECT_NE(streamed.output.find("1 frames decoded"), std::string::npos) << streamed.output;
    EXPECT_EQ(streamed.errors, "");

    host->endsAfterHello = protocol::GoodbyeReason::notPaired;
    const ToolRun ended = runTool(folder, {"--state", statePath, "--connect", hostPort, "--seconds", "60"});
    EXPECT_EQ(exitCode(ended), 1) << ended.output;
    EXPECT_EQ(ended.errors, "druvel-test-client: the host ended the session: remote(notPaired)\n");
    std::filesystem::remove_all(folder);
}

TEST(TestClientProgramTest, HelpPrintsTheUsageAndAWrongCodeIsRefusedWithTheFormsItTakes) {
    const auto folder = std::filesystem::temp_directory_path() / ("druvel-client-usage-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    for (const char* help : {"--help", "-h"}) {
        const ToolRun run = runTool(folder, {help});
        EXPECT_EQ(exitCode(run), 0) << help;
        EXPECT_EQ(run.output.rfind("usage: druvel-test-client --state PATH", 0), 0u) << run.output;
        EXPECT_EQ(run.errors, "");
    }
    const ToolRun wrong = runTool(folder, {"--state", (folder / "state.json").string(), "--pair", "56027",
                                           "127.0.0.1:57890"});
    EXPECT_EQ(exitCode(wrong), 2);
    EXPECT_EQ(wrong.errors.rfind("druvel-test-client: the pairing code is the six digits the host shows: 123456, "
                                 "\"123 456\" or 123-456\nusage: ",
                                 0),
              0u)
        << wrong.errors;
    EXPECT_FALSE(std::filesystem::exists(folder / "state.json"));
    std::filesystem::remove_all(folder);
}

TEST(ClientStateTest, KeepsTheIdentityAndTheHostKeyAcrossRunsInAnOwnerOnlyFile) {
    const auto folder = std::filesystem::temp_directory_path() / ("druvel-client-state-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "state").string();

    ClientState fresh = ClientState::loadOrCreate(path);
    EXPECT_FALSE(fresh.hostKey);
    fresh.save(path);
    EXPECT_EQ(ClientState::loadOrCreate(path).identity, fresh.identity);

    fresh.hostKey = protocol::StaticPublicKey{security::StaticKeyPair::generate().publicKey()};
    fresh.hostName = "書房的 Mac";
    fresh.save(path);
    const ClientState loaded = ClientState::loadOrCreate(path);
    EXPECT_EQ(loaded.identity, fresh.identity);
    EXPECT_EQ(loaded.hostKey, fresh.hostKey);
    EXPECT_EQ(loaded.hostName, "書房的 Mac");
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // The host chooses its name: one that looks like lines of the file stays a name.
    const protocol::StaticPublicKey chosen{security::StaticKeyPair::generate().publicKey()};
    const std::string forged = "Mac\nhost-key " + platform::hexEncode(chosen.rawRepresentation) + "\n\"}";
    fresh.hostName = forged;
    fresh.save(path);
    EXPECT_EQ(ClientState::loadOrCreate(path).hostKey, fresh.hostKey);
    EXPECT_EQ(ClientState::loadOrCreate(path).hostName, forged);

    const std::string identity = platform::hexEncode(fresh.identity.privateKey().view());
    for (const std::string& broken : {std::string(R"({"identity":"12"})"), R"({"identity":")" + identity +
                                     R"(","hostKey":"00"})", std::string(R"({"colour":"blue"})"),
                                     "identity " + identity + "\n", std::string()}) {
        std::ofstream(path) << broken;
        EXPECT_THROW(ClientState::loadOrCreate(path), ClientStateError) << broken;
    }
    std::filesystem::remove_all(folder);
}

TEST(ClientStateTest, ALinkPlantedWhereTheStateIsWrittenIsNeitherFollowedNorReplaced) {
    namespace fs = std::filesystem;
    const auto folder = fs::temp_directory_path() / ("druvel-client-links-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    const auto victim = folder / "victim";
    std::ofstream(victim) << "untouched";
    const auto path = folder / "state";
    const auto contentOf = [](const fs::path& p) {
        std::ifstream in(p);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };

    // At a name a writer could be expected to use for its temporary file.
    fs::create_symlink(victim, folder / "state.tmp");
    const ClientState state;
    state.save(path.string());
    EXPECT_EQ(contentOf(victim), "untouched");
    EXPECT_TRUE(fs::is_symlink(folder / "state.tmp"));
    EXPECT_FALSE(fs::is_symlink(path));
    EXPECT_EQ(ClientState::loadOrCreate(path.string()).identity, state.identity);

    // At the state's own name.
    fs::remove(path);
    fs::create_symlink(victim, path);
    EXPECT_THROW(state.save(path.string()), ClientStateError);
    EXPECT_EQ(contentOf(victim), "untouched");
    ASSERT_TRUE(fs::is_symlink(path));
    EXPECT_EQ(fs::read_symlink(path), victim);

    // Nothing else was left in the folder.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"state", "state.tmp", "victim"}));
    fs::remove_all(folder);
}

} // namespace
} // namespace druvel::testclient
