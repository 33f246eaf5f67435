// The clipboard both ways through the whole host: text copied by an X application reaches the
// client as an offer and its chunks, and text the client sends can be pasted by an X application.
// The client's side is a client-role sync engine whose pasteboard is just the last written content.

#include "clipboard/ClipboardFeatures.h"
#include "clipboard/ClipboardSyncEngine.h"
#include "tests/e2e/DesktopEndToEndFixture.h"
#include "tests/e2e/Xclip.h"

#include <thread>

namespace druvel::e2e {
namespace {

using namespace std::chrono_literals;
using clipboard::ClipboardContent;
using clipboard::ClipboardFeatures;
using clipboard::ClipboardSyncAction;
using clipboard::ClipboardSyncEngine;
using protocol::ClipboardChunk;
using protocol::ClipboardContentType;
using protocol::ClipboardOffer;
using protocol::ClipboardRequest;
using protocol::SessionMessage;

bool isClipboard(const SessionMessage& message) {
    return std::holds_alternative<ClipboardOffer>(message) || std::holds_alternative<ClipboardRequest>(message) ||
           std::holds_alternative<ClipboardChunk>(message);
}

// The phone's end: the host's clipboard messages from the client's log go into the engine, and its
// actions are carried out (messages sent through the client, writes kept as the pasteboard).
class PhoneClipboard {
public:
    explicit PhoneClipboard(testclient::TestClient& client)
        : client_(client), engine_(clipboard::ClipboardSyncRole::client, ClipboardFeatures::supported, {}) {}

    // Feeds what arrived since the last call and lets time pass.
    void pump() {
        const auto events = client_.events();
        for (; seen_ < events.size(); ++seen_) {
            const auto* message = std::get_if<SessionMessage>(&events[seen_].value);
            if (message != nullptr && isClipboard(*message)) {
                received.push_back(*message);
                carryOut(engine_.handle(*message, 0, seconds()));
            }
        }
        carryOut(engine_.tick(0, seconds()));
    }

    // Pumps until the pasteboard holds a written content; false after `timeout`.
    bool waitForWrite(std::chrono::milliseconds timeout) {
        const auto deadline = testclient::Clock::now() + timeout;
        while (!written && testclient::Clock::now() < deadline) {
            pump();
            std::this_thread::sleep_for(20ms);
        }
        return written.has_value();
    }

    // A person sends the text from the phone.
    void offer(const std::string& text) {
        carryOut(engine_.offer(ClipboardContent::fromText(text), clipboard::ClipboardOfferOrigin::userInitiated(false), 0));
    }

    std::vector<SessionMessage> received;
    std::vector<SessionMessage> sent;
    std::optional<ClipboardContent> written;

private:
    static double seconds() {
        return std::chrono::duration<double>(testclient::Clock::now().time_since_epoch()).count();
    }

    void carryOut(const ClipboardSyncEngine::Actions& actions) {
        for (const auto& action : actions) {
            if (const auto* send = std::get_if<ClipboardSyncAction::Send>(&action.value)) {
                sent.push_back(send->message);
                client_.send(send->message);
            } else if (const auto* write = std::get_if<ClipboardSyncAction::Write>(&action.value)) {
                written = write->content;
                carryOut(engine_.didWrite(write->content, write->offerID, write->pasteOnReceipt, ++changeCount_));
            }
        }
    }

    testclient::TestClient& client_;
    ClipboardSyncEngine engine_;
    std::size_t seen_ = 0;
    std::int64_t changeCount_ = 0;
};

template <typename Message>
std::vector<Message> only(const std::vector<SessionMessage>& messages) {
    std::vector<Message> found;
    for (const auto& message : messages) {
        if (const auto* typed = std::get_if<Message>(&message)) {
            found.push_back(*typed);
        }
    }
    return found;
}

// Offers that carry content (an offer of no types withdraws the previous one).
std::vector<ClipboardOffer> offersIn(const std::vector<SessionMessage>& messages) {
    auto offers = only<ClipboardOffer>(messages);
    std::erase_if(offers, [](const ClipboardOffer& offer) { return offer.types.empty(); });
    return offers;
}

// Skips (or fails under CI) without xclip, the other application of these cases.
#define DRUVEL_REQUIRE_XCLIP() DRUVEL_REQUIRE_OR_SKIP(Xclip::available(), "xclip is not installed")

TEST_F(DesktopEndToEndTest, ClipboardTextCopiedOnTheDesktopReachesTheClientAndTheClientsTextCanBePasted) {
    DRUVEL_REQUIRE_XCLIP();
    ASSERT_NO_FATAL_FAILURE(connectWith(ClipboardFeatures::supported));
    EXPECT_EQ(ClipboardFeatures::negotiated(helloAck().features), ClipboardFeatures::supported);
    PhoneClipboard phone(*client);

    // Short text goes out with its offer; text beyond the eager limit is asked for with a request
    // and comes in several chunks.
    const std::string shortText = "桌面上複製的文字 copied on the desktop";
    std::string longText;
    while (longText.size() <= static_cast<std::size_t>(clipboard::ClipboardSyncConfiguration{}.eagerTextLimit)) {
        longText += "第 " + std::to_string(longText.size()) + " 個位元組起的一行文字\n";
    }
    for (const std::string& text : {shortText, longText}) {
        SCOPED_TRACE(text.size());
        phone.written.reset();
        const std::size_t requestsBefore = only<ClipboardRequest>(phone.sent).size();
        const std::size_t offersBefore = offersIn(phone.received).size();
        Xclip copied = Xclip::copy(display(), text);
        ASSERT_TRUE(copied.started());
        ASSERT_TRUE(phone.waitForWrite(step)) << "the copied text never reached the client";
        EXPECT_EQ(phone.written->text(), text);
        const auto offers = offersIn(phone.received);
        ASSERT_EQ(offers.size(), offersBefore + 1);
        EXPECT_NE(std::find(offers.back().types.begin(), offers.back().types.end(), ClipboardContentType::plainText),
                  offers.back().types.end());
        const auto requests = only<ClipboardRequest>(phone.sent);
        if (text.size() > static_cast<std::size_t>(clipboard::ClipboardSyncConfiguration{}.eagerTextLimit)) {
            ASSERT_EQ(requests.size(), requestsBefore + 1);
            EXPECT_EQ(requests.back().type, ClipboardContentType::plainText);
            EXPECT_GT(only<ClipboardChunk>(phone.received).size(), 2u);
        } else {
            EXPECT_EQ(requests.size(), requestsBefore);
        }
    }

    // The phone sends its own text; an X application pastes it from the CLIPBOARD selection.
    const std::string fromPhone = "手機送來的文字 sent from the phone";
    phone.offer(fromPhone);
    ASSERT_FALSE(only<ClipboardOffer>(phone.sent).empty());
    std::optional<std::string> pasted;
    const auto deadline = testclient::Clock::now() + step;
    while (pasted != fromPhone && testclient::Clock::now() < deadline) {
        phone.pump();
        std::this_thread::sleep_for(50ms);
        pasted = Xclip::paste(display());
    }
    EXPECT_EQ(pasted, fromPhone);

    // The host does not offer the phone's text back.
    std::this_thread::sleep_for(1s);
    phone.pump();
    EXPECT_EQ(offersIn(phone.received).size(), 2u);
}

TEST_F(DesktopEndToEndTest, AClientWithoutTheClipboardFeatureIsOfferedNoClipboard) {
    DRUVEL_REQUIRE_XCLIP();
    ASSERT_NO_FATAL_FAILURE(connectWith({}));
    EXPECT_EQ(ClipboardFeatures::negotiated(helloAck().features), protocol::FeatureFlags{});
    Xclip copied = Xclip::copy(display(), "不應送出的文字");
    ASSERT_TRUE(copied.started());
    // The host polls its pasteboard four times a second: a second is ample for an offer to go out.
    std::this_thread::sleep_for(1500ms);
    const auto events = client->events();
    EXPECT_TRUE(testclient::messagesIn<ClipboardOffer>(events).empty());
    EXPECT_TRUE(testclient::messagesIn<ClipboardChunk>(events).empty());
}

} // namespace
} // namespace druvel::e2e
