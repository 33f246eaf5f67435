// druvel-test-client: a phone-side client to try a running host by hand.
//
//   druvel-test-client --state PATH --pair CODE HOST:PORT     pair with the shown code (560279,
//                                                             "560 279" or 560-279), then stream
//                                                             on the same session
//   druvel-test-client --state PATH --connect HOST:PORT        reconnect with the stored host key
//
// Options: --codec h264|hevc (offer only that codec; default both, H.264 first), --frames N (stop
// after N decoded frames), --seconds S (stop after S seconds; default 10), --name TEXT.
// The state file holds the client's identity and, once paired, the host's key and name (JSON, mode 0600).
// Prints what it receives: messages, frames with their sizes and the mean Y/U/V of each quadrant
// of the decoded picture. Ctrl-C ends the session with Goodbye.
//
// Exits 0 when the session ended with the client's own Goodbye (time or frames reached, Ctrl-C);
// 1, naming the reason on standard error, when the host ended it or the session failed; 2 on a
// wrong command line. --help prints the usage.

#include "security/PairingCode.h"
#include "tests/client/ClientState.h"
#include "tests/client/PairingCodeText.h"
#include "tests/client/TestClient.h"
#include "transport/TransportConnectError.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <variant>

using namespace druvel;
using namespace druvel::testclient;

namespace {

std::atomic<bool> interrupted{false};

void onSignal(int) { interrupted = true; }

constexpr const char* usageText =
    "usage: druvel-test-client --state PATH (--pair CODE HOST:PORT | --connect HOST:PORT)\n"
    "                          [--codec h264|hevc] [--frames N] [--seconds S] [--name TEXT]\n"
    "\n"
    "  --state PATH               the client's identity and, once paired, the host's key (made when missing)\n"
    "  --pair CODE HOST:PORT      pair with the six digits the host shows (560279, \"560 279\" or 560-279),\n"
    "                             then stream on the same session\n"
    "  --connect HOST:PORT        reconnect to the host whose key the state holds, and stream\n"
    "  --codec h264|hevc          offer only this codec (default both, H.264 first)\n"
    "  --frames N                 end after N decoded frames\n"
    "  --seconds S                end after S seconds (default 10)\n"
    "  --name TEXT                the name the host shows for this client\n"
    "  --help                     print this text and exit\n"
    "\n"
    "Exits 0 when it ended the session itself, 1 when the host ended it or it failed.\n";

[[noreturn]] void usage(const std::string& problem) {
    std::cerr << "druvel-test-client: " << problem << "\n" << usageText;
    std::exit(2);
}

protocol::HostEndpoint parseEndpoint(const std::string& text) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) {
        usage("expected HOST:PORT, got \"" + text + "\"");
    }
    std::string host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    char* end = nullptr;
    const unsigned long port = std::strtoul(text.c_str() + colon + 1, &end, 10);
    if (*end != '\0' || port == 0 || port > 65535) {
        usage("bad port in \"" + text + "\"");
    }
    return protocol::HostEndpoint::hostPort(host, static_cast<std::uint16_t>(port));
}

std::string fixed(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

std::string describe(const protocol::SessionMessage& message) {
    std::string text(protocol::caseName(protocol::messageType(message)));
    if (const auto* ack = std::get_if<protocol::HelloAck>(&message)) {
        text += " host \"" + ack->hostName + "\" " + ack->hostModel + " " + ack->systemVersion + " app " +
                ack->appVersion + " features 0x" + hex(ack->features.rawValue) + " displays " +
                std::to_string(ack->displays.size()) + " active " + std::to_string(ack->activeDisplay.rawValue);
    } else if (const auto* configuration = std::get_if<protocol::StreamConfiguration>(&message)) {
        text += " stream " + std::to_string(configuration->streamID.rawValue) + " configuration " +
                std::to_string(configuration->configurationID.rawValue) + " " +
                std::string(protocol::caseName(configuration->codec)) + " " +
                std::to_string(configuration->encodedSize.width) + "x" +
                std::to_string(configuration->encodedSize.height) + (configuration->isActive ? " active" : " inactive") +
                " " + std::to_string(configuration->maxFrameRate) + " fps " +
                std::to_string(configuration->targetBitrate) + " bit/s";
    } else if (const auto* pong = std::get_if<protocol::Pong>(&message)) {
        const double rtt = double(TestClient::now().rawValue - pong->clientSendTime.rawValue) / 1000.0;
        text += " id " + std::to_string(pong->id) + " round trip " + fixed(rtt) + " ms";
    } else if (const auto* goodbye = std::get_if<protocol::Goodbye>(&message)) {
        text += " " + std::string(protocol::caseName(goodbye->reason)) + (goodbye->detail ? " " + *goodbye->detail : "");
    }
    return text;
}

} // namespace

int main(int argc, char** argv) {
    std::string statePath;
    std::optional<security::PairingCode> pairCode;
    std::optional<protocol::HostEndpoint> endpoint;
    std::optional<protocol::VideoCodec> onlyCodec;
    long frameLimit = 0;
    double seconds = 10;
    std::string name = "druvel-test-client";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                usage(arg + " needs a value");
            }
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            std::cout << usageText;
            return 0;
        }
        if (arg == "--state") {
            statePath = next();
        } else if (arg == "--pair") {
            pairCode = pairingCodeFromText(next());
            if (!pairCode) {
                usage("the pairing code is the six digits the host shows: 123456, \"123 456\" or 123-456");
            }
            endpoint = parseEndpoint(next());
        } else if (arg == "--connect") {
            endpoint = parseEndpoint(next());
        } else if (arg == "--codec") {
            const std::string codec = next();
            if (codec == "h264") {
                onlyCodec = protocol::VideoCodec::h264;
            } else if (codec == "hevc") {
                onlyCodec = protocol::VideoCodec::hevc;
            } else {
                usage("unknown codec " + codec);
            }
        } else if (arg == "--frames") {
            frameLimit = std::strtol(next().c_str(), nullptr, 10);
        } else if (arg == "--seconds") {
            seconds = std::strtod(next().c_str(), nullptr);
        } else if (arg == "--name") {
            name = next();
        } else {
            usage("unknown argument " + arg);
        }
    }
    if (statePath.empty() || !endpoint) {
        usage("--state and one of --pair or --connect are required");
    }

    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    try {
        ClientState state = ClientState::loadOrCreate(statePath);
        std::mutex printing;
        std::atomic<long> decodedFrames{0};
        const auto started = Clock::now();
        TestClient::Options options;
        options.clientName = name;
        options.keepPictures = false;
        if (onlyCodec) {
            options.codecs = {*onlyCodec};
        }
        options.onEvent = [&](const ReceivedEvent& event) {
            const double at = std::chrono::duration<double, std::milli>(event.at - started).count();
            std::string line = "[" + fixed(at) + " ms] ";
            if (const auto* state = std::get_if<transport::TransportState>(&event.value)) {
                if (const auto* closed = std::get_if<transport::TransportState::Closed>(&state->value)) {
                    line += "closed " + testclient::describe(closed->reason);
                } else if (const auto* established = std::get_if<transport::TransportState::Established>(&state->value)) {
                    line += std::string("established") + (established->isPeerPaired ? " (paired)" : " (not paired)");
                } else {
                    line += state->is<transport::TransportState::Recovering>() ? "recovering" : "handshaking";
                }
            } else if (const auto* message = std::get_if<protocol::SessionMessage>(&event.value)) {
                line += describe(*message);
            } else if (const auto* frame = std::get_if<ReceivedFrame>(&event.value)) {
                line += "frame " + std::to_string(frame->metadata.frameNumber.rawValue) + " stream " +
                        std::to_string(frame->metadata.streamID.rawValue) + (frame->isKeyframe() ? " key" : "") +
                        (frame->isRefinement() ? " refinement" : "") + " " + std::to_string(frame->payloadSize) +
                        " bytes";
                if (!frame->decodeError.empty()) {
                    line += " not decoded: " + frame->decodeError;
                } else {
                    decodedFrames += 1;
                }
            } else if (const auto* lost = std::get_if<LostFrame>(&event.value)) {
                line += "lost frame " + std::to_string(lost->frameNumber.rawValue);
            }
            std::lock_guard guard(printing);
            std::cout << line << std::endl;
        };

        TestClient client(state.identity, options);
        if (pairCode) {
            std::cout << "pairing…" << std::endl;
            const auto host = client.pair(*endpoint, *pairCode, std::chrono::seconds(120));
            state.hostKey = host.publicKey;
            state.hostName = host.name;
            state.save(statePath);
            std::cout << "paired with \"" << host.name << "\"; state saved in " << statePath << std::endl;
        }
        if (!state.hostKey) {
            std::cerr << "druvel-test-client: " << statePath << " holds no host key: pair first" << std::endl;
            return 1;
        }
        if (!pairCode) {
            client.connect(*endpoint, *state.hostKey);
        }
        // After pairing, the pairing session goes on, authenticated, as a phone's does.
        client.sendHello();
        const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        auto lastPing = Clock::now();
        auto lastPrinted = std::shared_ptr<const DecodedPicture>();
        client.sendPing();
        while (!interrupted && Clock::now() < deadline && (frameLimit <= 0 || decodedFrames < frameLimit) &&
               !closeReasonIn(client.events())) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (auto picture = client.latestPicture(); picture && picture != lastPrinted) {
                lastPrinted = picture;
                std::string line = "  picture " + std::to_string(picture->width) + "x" + std::to_string(picture->height);
                static constexpr const char* names[] = {"top left", "top right", "bottom left", "bottom right"};
                const auto means = picture->quadrantMeans();
                for (std::size_t q = 0; q < 4; ++q) {
                    line += std::string("; ") + names[q] + " Y " + fixed(means[q].y) + " U " + fixed(means[q].u) +
                            " V " + fixed(means[q].v);
                }
                std::lock_guard guard(printing);
                std::cout << line << std::endl;
            }
            if (Clock::now() - lastPing > std::chrono::seconds(1)) {
                lastPing = Clock::now();
                client.sendPing();
            }
        }
        // A session that closed before the client said Goodbye was ended by the host (or failed).
        const auto endedByHost = closeReasonIn(client.events());
        if (!endedByHost) {
            client.sendGoodbye(protocol::GoodbyeReason::normal);
            client.waitUntil([](const auto& events) { return closeReasonIn(events).has_value(); },
                             std::chrono::seconds(3));
        }
        std::cout << decodedFrames.load() << " frames decoded" << std::endl;
        if (endedByHost) {
            const bool byHost = std::holds_alternative<transport::TransportCloseReason::Remote>(endedByHost->value);
            std::cerr << "druvel-test-client: " << (byHost ? "the host ended the session: " : "the session ended: ")
                      << testclient::describe(*endedByHost) << std::endl;
            return 1;
        }
        return 0;
    } catch (const PairingFailedError& error) {
        std::cerr << "druvel-test-client: " << error.what() << std::endl;
    } catch (const transport::TransportConnectError& error) {
        std::cerr << "druvel-test-client: no connection: " << error.description() << std::endl;
    } catch (const std::exception& error) {
        std::cerr << "druvel-test-client: " << error.what() << std::endl;
    }
    return 1;
}
