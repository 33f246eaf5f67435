#include "clipboard/ClipboardSyncEngine.h"
#include "tests/clipboard/ClipboardTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace druvel::clipboard {
namespace {

using protocol::ClipboardContentType;
using protocol::FeatureFlags;
using namespace test;

constexpr auto plainText = ClipboardContentType::plainText;
constexpr auto rtf = ClipboardContentType::rtf;
constexpr auto html = ClipboardContentType::html;
constexpr auto png = ClipboardContentType::png;
constexpr auto jpeg = ClipboardContentType::jpeg;

const FeatureFlags allClipboardFeatures{0x8C};
const ClipboardOfferOrigin automatic = ClipboardOfferOrigin::automatic();

ClipboardSyncEngine makeEngine(ClipboardSyncRole role = ClipboardSyncRole::host,
                               FeatureFlags features = allClipboardFeatures, ClipboardSyncConfiguration configuration = {}) {
    return ClipboardSyncEngine(role, features, configuration);
}

ClipboardSyncAction offerAction(std::uint32_t id, std::vector<ClipboardContentType> types,
                                std::vector<std::uint32_t> sizes, bool paste = false) {
    return sendAction(offerMessage(id, std::move(types), std::move(sizes), paste));
}
ClipboardSyncAction requestAction(std::uint32_t id, ClipboardContentType type) {
    return sendAction(requestMessage(id, type));
}
ClipboardSyncAction offered(std::uint32_t id, std::vector<ClipboardContentType> types, std::int64_t bytes,
                            bool paste = false) {
    return eventAction(ClipboardSyncEvent::offered(id, std::move(types), bytes, paste));
}
ClipboardSyncAction delivered(std::uint32_t id, bool paste = false) {
    return eventAction(ClipboardSyncEvent::delivered(id, paste));
}
ClipboardSyncAction received(std::uint32_t id, std::vector<ClipboardContentType> types, std::int64_t bytes,
                             bool paste = false) {
    return eventAction(ClipboardSyncEvent::received(id, std::move(types), bytes, paste));
}

// Hands every message of `actions` to `receiver` and returns what it answered, in order.
Actions deliver(ClipboardSyncEngine& receiver, const Actions& actions, double now = 0, std::int64_t unsent = 0) {
    Actions answers;
    for (const protocol::SessionMessage& message : sentMessages(actions)) {
        Actions answer = receiver.handle(message, unsent, now);
        answers.insert(answers.end(), answer.begin(), answer.end());
    }
    return answers;
}

// --- small text, eager sending ---

TEST(ClipboardSyncEngineText, TenByteTextGoesOutWithItsOfferAndIsWrittenOnArrival) {
    ClipboardSyncEngine sender = makeEngine(ClipboardSyncRole::client);
    ClipboardSyncEngine receiver = makeEngine(ClipboardSyncRole::host);
    const ClipboardContent text = ClipboardContent::fromText("0123456789");

    const Actions sent = sender.offer(text, automatic, 0);
    EXPECT_EQ(sent, (Actions{offerAction(1, {plainText}, {10}), offered(1, {plainText}, 10),
                             sendAction(chunkMessage(1, plainText, 0, true, textBytes("0123456789"))), delivered(1)}));
    EXPECT_EQ(sender.outgoingOfferID(), 1u);
    EXPECT_FALSE(sender.hasPendingTransfers());

    // The receiver asks for nothing: the text comes unrequested.
    const auto messages = sentMessages(sent);
    EXPECT_EQ(receiver.handle(messages[0], 0, 1.0), Actions{});
    EXPECT_EQ(receiver.incomingOfferID(), 1u);
    EXPECT_EQ(receiver.handle(messages[1], 0, 1.0), Actions{ClipboardSyncAction::write(text, 1, false)});
    EXPECT_FALSE(receiver.isReceiving());
    EXPECT_EQ(receiver.didWrite(text, 1, false, 42), Actions{received(1, {plainText}, 10)});
}

TEST(ClipboardSyncEngineText, EagerLimitIsInclusive) {
    ClipboardSyncEngine sender = makeEngine();
    ClipboardSyncEngine receiver = makeEngine(ClipboardSyncRole::client);

    // 65,536 bytes: four chunks of 16,384 with the offer, nothing to request.
    const Bytes atLimit = patternBytes(65'536);
    const Actions eager = sender.offer(contentOf({{plainText, atLimit}}), automatic, 0);
    EXPECT_EQ(eager, concat({{offerAction(1, {plainText}, {65'536}), offered(1, {plainText}, 65'536)},
                             chunkActions(1, plainText, atLimit),
                             {delivered(1)}}));
    EXPECT_EQ(deliver(receiver, eager), Actions{ClipboardSyncAction::write(contentOf({{plainText, atLimit}}), 1, false)});

    // 65,537 bytes: only the offer; the receiver requests the text and the sender then serves it.
    const Bytes overLimit = patternBytes(65'537, 3);
    const Actions offerOnly = sender.offer(contentOf({{plainText, overLimit}}), automatic, 0);
    EXPECT_EQ(offerOnly, (Actions{ClipboardSyncAction::discardUnsent(), offerAction(2, {plainText}, {65'537}),
                                  offered(2, {plainText}, 65'537)}));
    const Actions request = deliver(receiver, offerOnly);
    EXPECT_EQ(request, Actions{requestAction(2, plainText)});
    const Actions served = deliver(sender, request);
    EXPECT_EQ(served, concat({chunkActions(2, plainText, overLimit), {delivered(2)}}));
    EXPECT_EQ(shape(served), "chunk#2 plainText 0(16384) chunk#2 plainText 1(16384) chunk#2 plainText 2(16384) "
                             "chunk#2 plainText 3(16384) chunk#2 plainText 4(1) last delivered#2");
    EXPECT_EQ(deliver(receiver, served),
              Actions{ClipboardSyncAction::write(contentOf({{plainText, overLimit}}), 2, false)});
}

TEST(ClipboardSyncEngineText, EmptyTextIsOneEmptyLastChunkAndCompletes) {
    ClipboardSyncEngine sender = makeEngine();
    ClipboardSyncEngine receiver = makeEngine(ClipboardSyncRole::client);
    const ClipboardContent empty = ClipboardContent::fromText("");

    const Actions sent = sender.offer(empty, automatic, 0);
    EXPECT_EQ(sent, (Actions{offerAction(1, {plainText}, {0}), offered(1, {plainText}, 0),
                             sendAction(chunkMessage(1, plainText, 0, true, {})), delivered(1)}));
    EXPECT_EQ(deliver(receiver, sent), Actions{ClipboardSyncAction::write(empty, 1, false)});
    EXPECT_EQ(receiver.didWrite(empty, 1, false, 3), Actions{received(1, {plainText}, 0)});
}

// --- echo suppression ---

TEST(ClipboardSyncEngineEcho, AutomaticRepeatsAreSuppressedUserOffersNever) {
    ClipboardSyncEngine engine = makeEngine();
    const ClipboardContent text = ClipboardContent::fromText("abc");
    const Bytes abc = textBytes("abc");
    EXPECT_EQ(shape(engine.offer(text, automatic, 0)), "offer#1[plainText:3] offered#1[plainText] 3 chunk#1 plainText 0(3) last delivered#1");

    EXPECT_EQ(engine.offer(text, automatic, 0), Actions{eventAction(ClipboardSyncEvent::suppressedEcho())});
    EXPECT_EQ(engine.outgoingOfferID(), 1u);
    // Rich text beside the same plain text has the same key.
    EXPECT_EQ(engine.offer(contentOf({{plainText, abc}, {html, textBytes("<i>abc</i>")}}), automatic, 0),
              Actions{eventAction(ClipboardSyncEvent::suppressedEcho())});

    EXPECT_EQ(engine.offer(text, ClipboardOfferOrigin::userInitiated(false), 0),
              (Actions{ClipboardSyncAction::discardUnsent(), offerAction(2, {plainText}, {3}), offered(2, {plainText}, 3),
                       sendAction(chunkMessage(2, plainText, 0, true, abc)), delivered(2)}));
}

TEST(ClipboardSyncEngineEcho, WrittenContentComingBackAutomaticallyIsNotOffered) {
    ClipboardSyncEngine client = makeEngine(ClipboardSyncRole::client);
    ClipboardSyncEngine host = makeEngine(ClipboardSyncRole::host);
    const ClipboardContent text = ClipboardContent::fromText("from the phone");

    const Actions write = deliver(host, client.offer(text, automatic, 0));
    ASSERT_EQ(write, Actions{ClipboardSyncAction::write(text, 1, false)});
    EXPECT_EQ(host.didWrite(text, 1, false, 11), Actions{received(1, {plainText}, 14)});

    // The poll sees the host's own write as no change ...
    EXPECT_FALSE(host.observeChangeCount(11));
    // ... and if the content is noticed anyway (another program copied it again), it is not sent back.
    EXPECT_TRUE(host.observeChangeCount(12));
    EXPECT_EQ(host.offer(text, automatic, 0), Actions{eventAction(ClipboardSyncEvent::suppressedEcho())});
    EXPECT_EQ(host.outgoingOfferID(), std::nullopt);
    // A person may still send it on purpose.
    EXPECT_EQ(shape(host.offer(text, ClipboardOfferOrigin::userInitiated(true), 0)),
              "offer#1[plainText:14] offered#1[plainText] 14 chunk#1 plainText 0(14) last delivered#1");
}

TEST(ClipboardSyncEngineEcho, ChangeCountsOfOwnWritesAreRememberedUpToEight) {
    ClipboardSyncEngine engine = makeEngine();
    EXPECT_TRUE(engine.observeChangeCount(5)); // no baseline yet
    EXPECT_FALSE(engine.observeChangeCount(5));
    engine.setLastSeenChangeCount(7);
    EXPECT_FALSE(engine.observeChangeCount(7));
    EXPECT_TRUE(engine.observeChangeCount(8));

    const ClipboardContent text = ClipboardContent::fromText("x");
    for (std::int64_t count = 101; count <= 109; ++count) {
        engine.didWrite(text, 1, false, count);
    }
    EXPECT_EQ(engine.lastSeenChangeCount(), 109);
    // Nine writes: the oldest (101) is forgotten and counts as a new change again.
    EXPECT_TRUE(engine.observeChangeCount(101));
    for (std::int64_t count = 102; count <= 109; ++count) {
        EXPECT_FALSE(engine.observeChangeCount(count)) << count;
    }
    // A refused write remembers nothing.
    EXPECT_EQ(engine.didWrite(text, 9, false, std::nullopt), Actions{eventAction(ClipboardSyncEvent::writeFailed(9))});
    EXPECT_EQ(engine.lastSeenChangeCount(), 109);
}

// --- paste on receipt ---

TEST(ClipboardSyncEnginePaste, OnlyAClientAsksAndOnlyAHostHonours) {
    const ClipboardContent text = ClipboardContent::fromText("paste me");
    const auto askForPaste = ClipboardOfferOrigin::userInitiated(true);

    ClipboardSyncEngine client = makeEngine(ClipboardSyncRole::client);
    const Actions fromClient = client.offer(text, askForPaste, 0);
    EXPECT_EQ(fromClient, (Actions{offerAction(1, {plainText}, {8}, true), offered(1, {plainText}, 8, true),
                                   sendAction(chunkMessage(1, plainText, 0, true, textBytes("paste me"))),
                                   delivered(1, true)}));

    ClipboardSyncEngine host = makeEngine(ClipboardSyncRole::host);
    EXPECT_EQ(deliver(host, fromClient), Actions{ClipboardSyncAction::write(text, 1, true)});
    EXPECT_EQ(host.didWrite(text, 1, true, 4), Actions{received(1, {plainText}, 8, true)});

    // The same offer reaching a client is written without a paste.
    ClipboardSyncEngine otherClient = makeEngine(ClipboardSyncRole::client);
    EXPECT_EQ(deliver(otherClient, fromClient), Actions{ClipboardSyncAction::write(text, 1, false)});

    // A host's own offer never asks for a paste, even when a person asked for one.
    ClipboardSyncEngine sendingHost = makeEngine(ClipboardSyncRole::host);
    EXPECT_EQ(sentMessages(sendingHost.offer(text, askForPaste, 0))[0],
              protocol::SessionMessage(offerMessage(1, {plainText}, {8}, false)));
}

// --- outgoing offers ---

TEST(ClipboardSyncEngineOffer, OnlyNegotiatedTypesAreOfferedAndTooLargeOnesAreAnnounced) {
    ClipboardSyncConfiguration small;
    small.maxImageBytes = 100;
    small.maxTextBytes = 50;
    ClipboardSyncEngine textOnly = makeEngine(ClipboardSyncRole::host, FeatureFlags(0x04), small);

    // Nothing usable: no actions and no offer.
    EXPECT_EQ(textOnly.offer(contentOf({{png, Bytes(10)}, {jpeg, Bytes(10)}}), automatic, 0), Actions{});
    EXPECT_EQ(textOnly.outgoingOfferID(), std::nullopt);

    // The image is dropped from the offer; the too-large HTML stays in it and is announced.
    const Actions actions =
        textOnly.offer(contentOf({{png, Bytes(10)}, {plainText, textBytes("hi")}, {html, Bytes(51, 'h')}}), automatic, 0);
    EXPECT_EQ(actions, (Actions{offerAction(1, {plainText, html}, {2, 51}), offered(1, {plainText, html}, 53),
                                eventAction(ClipboardSyncEvent::outgoingTooLarge({html}, 51)),
                                sendAction(chunkMessage(1, plainText, 0, true, textBytes("hi"))), delivered(1)}));

    // JPEG needs both image bits.
    ClipboardSyncEngine pngOnly = makeEngine(ClipboardSyncRole::host, FeatureFlags(0x0C), small);
    EXPECT_FALSE(pngOnly.supports(jpeg));
    EXPECT_TRUE(pngOnly.supports(png));
    EXPECT_EQ(pngOnly.features(), FeatureFlags(0x0C));
    EXPECT_EQ(shape(pngOnly.offer(contentOf({{jpeg, Bytes(10)}, {png, Bytes(101)}}), automatic, 0)),
              "offer#1[png:101] offered#1[png] 101 tooLarge[png] 101");
    EXPECT_EQ(makeEngine(ClipboardSyncRole::host, FeatureFlags(0xFF)).features(), FeatureFlags(0x8C));
}

TEST(ClipboardSyncEngineOffer, RequestsAreServedOnlyForTheCurrentOfferOncePerType) {
    ClipboardSyncConfiguration small;
    small.maxImageBytes = 100;
    ClipboardSyncEngine engine = makeEngine(ClipboardSyncRole::host, FeatureFlags(0x0C), small);
    const Bytes image = patternBytes(100);
    engine.offer(contentOf({{png, image}, {rtf, Bytes(3, 'r')}, {jpeg, Bytes(5)}}), automatic, 0);
    // Same image, so only a person can offer it again (offer 2).
    engine.offer(contentOf({{png, image}, {html, Bytes(4, 'h')}, {jpeg, Bytes(5)}}),
                 ClipboardOfferOrigin::userInitiated(false), 0);
    ClipboardSyncEngine tooLarge = makeEngine(ClipboardSyncRole::host, FeatureFlags(0x0C), small);
    tooLarge.offer(contentOf({{png, Bytes(101)}}), automatic, 0);

    struct Row {
        const char* name;
        ClipboardSyncEngine* engine;
        protocol::ClipboardRequest request;
    };
    const Row refused[] = {
        {"an earlier offer", &engine, requestMessage(1, png)},
        {"an unknown offer", &engine, requestMessage(3, png)},
        {"a type not negotiated", &engine, requestMessage(2, jpeg)},
        {"a type the offer lacks", &engine, requestMessage(2, rtf)},
        {"a type over its limit", &tooLarge, requestMessage(1, png)},
    };
    for (const Row& row : refused) {
        EXPECT_EQ(row.engine->handle(row.request, 0, 0), Actions{}) << row.name;
    }
    EXPECT_EQ(engine.handle(requestMessage(2, png), 0, 0),
              concat({chunkActions(2, png, image), {delivered(2)}}));
    EXPECT_EQ(engine.handle(requestMessage(2, png), 0, 0), Actions{}) << "a type already served";
    // A request after the delivered event is still served, without a second event.
    EXPECT_EQ(engine.handle(requestMessage(2, html), 0, 0), chunkActions(2, html, Bytes(4, 'h')));
}

TEST(ClipboardSyncEngineOffer, NewOfferWhileSendingAndReceivingDiscardsThenRequestsAgainThenOffers) {
    ClipboardSyncEngine engine = makeEngine();
    const Bytes image = patternBytes(1 << 20);
    engine.offer(contentOf({{png, image}}), automatic, 0);
    EXPECT_EQ(engine.handle(requestMessage(1, png), 0, 0).size(), 16u);
    ASSERT_TRUE(engine.hasPendingTransfers());

    // The peer offers its own content meanwhile: small text (sent unasked), a large text, HTML and a PNG.
    EXPECT_EQ(engine.handle(offerMessage(7, {png, plainText, html, rtf}, {500, 20, 9, 4'194'305}), 0, 1.0),
              (Actions{requestAction(7, html), requestAction(7, png)}));

    EXPECT_EQ(engine.offer(ClipboardContent::fromText("new"), automatic, 0),
              (Actions{ClipboardSyncAction::discardUnsent(), requestAction(7, html),
                       requestAction(7, png), offerAction(2, {plainText}, {3}), offered(2, {plainText}, 3),
                       sendAction(chunkMessage(2, plainText, 0, true, textBytes("new"))), delivered(2)}));
    EXPECT_FALSE(engine.hasPendingTransfers());
    EXPECT_EQ(engine.incomingOfferID(), 7u);

    // A plain text above the eager limit is asked for again too; without an incoming offer only the
    // queue is discarded.
    engine.handle(offerMessage(8, {plainText}, {65'537}), 0, 2.0);
    EXPECT_EQ(shape(engine.offer(ClipboardContent::fromText("newer"), automatic, 0)),
              "discardUnsent request#8 plainText offer#3[plainText:5] offered#3[plainText] 5 "
              "chunk#3 plainText 0(5) last delivered#3");
    engine.reset();
    EXPECT_EQ(shape(engine.offer(ClipboardContent::fromText("newest"), automatic, 0)),
              "offer#4[plainText:6] offered#4[plainText] 6 chunk#4 plainText 0(6) last delivered#4");
    EXPECT_EQ(shape(engine.offer(ClipboardContent::fromText("last"), automatic, 0)),
              "discardUnsent offer#5[plainText:4] offered#5[plainText] 4 chunk#5 plainText 0(4) last delivered#5");
}

TEST(ClipboardSyncEngineOffer, WithdrawingSendsAnEmptyOfferAndForgetsTheContent) {
    ClipboardSyncEngine engine = makeEngine(ClipboardSyncRole::client);
    EXPECT_EQ(engine.withdrawOffer(), Actions{});
    const ClipboardContent text = ClipboardContent::fromText("gone");
    engine.offer(text, automatic, 0);
    EXPECT_EQ(engine.withdrawOffer(), (Actions{ClipboardSyncAction::discardUnsent(), offerAction(2, {}, {})}));
    EXPECT_EQ(engine.outgoingOfferID(), std::nullopt);
    EXPECT_EQ(engine.withdrawOffer(), Actions{});
    // The same content is no echo any more.
    EXPECT_EQ(shape(engine.offer(text, automatic, 0)),
              "offer#3[plainText:4] offered#3[plainText] 4 chunk#3 plainText 0(4) last delivered#3");

    // The receiver takes the empty offer as the end of the previous one, without an event.
    ClipboardSyncEngine receiver = makeEngine();
    receiver.handle(offerMessage(1, {png}, {10}), 0, 0);
    ASSERT_TRUE(receiver.isReceiving());
    EXPECT_EQ(receiver.handle(offerMessage(2, {}, {}), 0, 0), Actions{});
    EXPECT_FALSE(receiver.isReceiving());
}

TEST(ClipboardSyncEngineOffer, ResetKeepsTheCounterAndTheLastExchangedKey) {
    ClipboardSyncEngine engine = makeEngine();
    const ClipboardContent text = ClipboardContent::fromText("kept");
    engine.offer(contentOf({{png, Bytes(10)}}), automatic, 0);
    engine.handle(offerMessage(4, {png}, {10}), 0, 0);
    engine.offer(text, automatic, 0);
    engine.reset();
    EXPECT_EQ(engine.outgoingOfferID(), std::nullopt);
    EXPECT_EQ(engine.incomingOfferID(), std::nullopt);
    EXPECT_EQ(engine.stallDeadline(), std::nullopt);
    EXPECT_EQ(engine.offer(text, automatic, 0), Actions{eventAction(ClipboardSyncEvent::suppressedEcho())});
    EXPECT_EQ(sentMessages(engine.offer(text, ClipboardOfferOrigin::userInitiated(false), 0))[0],
              protocol::SessionMessage(offerMessage(3, {plainText}, {4})));
}

TEST(ClipboardSyncEngineOffer, OfferIdentifiersWrapToOneNeverZero) {
    EXPECT_EQ(ClipboardSyncEngine::offerIDAfter(1), 2u);
    EXPECT_EQ(ClipboardSyncEngine::offerIDAfter(4'294'967'294u), 4'294'967'295u);
    EXPECT_EQ(ClipboardSyncEngine::offerIDAfter(4'294'967'295u), 1u);
}

// --- backpressure ---

TEST(ClipboardSyncEngineBackpressure, NoChunkAboveTheHighWaterMark) {
    ClipboardSyncEngine engine = makeEngine();
    const Bytes image = patternBytes(100);
    engine.offer(contentOf({{png, image}}), automatic, 0);

    // Accepted (scheduled) but nothing cut while the transport holds 300,000 bytes.
    EXPECT_EQ(engine.handle(requestMessage(1, png), 300'000, 0), Actions{});
    EXPECT_TRUE(engine.hasPendingTransfers());
    EXPECT_EQ(engine.handle(requestMessage(1, png), 0, 0), Actions{}); // already scheduled
    EXPECT_EQ(engine.tick(262'145, 1), Actions{});
    EXPECT_EQ(engine.tick(262'144, 2), (Actions{sendAction(chunkMessage(1, png, 0, true, image)), delivered(1)}));
    EXPECT_FALSE(engine.hasPendingTransfers());
    EXPECT_EQ(engine.tick(0, 3), Actions{});
}

TEST(ClipboardSyncEngineBackpressure, OneMebibyteGoesSixteenChunksPerCall) {
    ClipboardSyncEngine engine = makeEngine();
    const Bytes image = patternBytes(1 << 20, 5);
    engine.offer(contentOf({{png, image}}), automatic, 0);
    EXPECT_EQ(engine.handle(requestMessage(1, png), 300'000, 0), Actions{});

    const Actions all = chunkActions(1, png, image);
    ASSERT_EQ(all.size(), 64u);
    // 15 chunks charge 246,000 bytes, the sixteenth crosses 262,144 and still goes.
    for (std::size_t call = 0; call < 4; ++call) {
        Actions expected(all.begin() + static_cast<std::ptrdiff_t>(call * 16),
                         all.begin() + static_cast<std::ptrdiff_t>(call * 16 + 16));
        if (call == 3) {
            expected.push_back(delivered(1));
        }
        EXPECT_EQ(engine.tick(0, static_cast<double>(call)), expected) << "call " << call;
    }
    EXPECT_FALSE(engine.hasPendingTransfers());
}

TEST(ClipboardSyncEngineBackpressure, AtMostOneChunkBeyondTheMarkAndTransfersInQueueOrder) {
    ClipboardSyncEngine engine = makeEngine();
    const Bytes rich = patternBytes(20'000, 1);
    const Bytes page = patternBytes(10, 2);
    engine.offer(contentOf({{rtf, rich}, {html, page}}), automatic, 0);
    EXPECT_EQ(engine.handle(requestMessage(1, rtf), 300'000, 0), Actions{});
    EXPECT_EQ(engine.handle(requestMessage(1, html), 300'000, 0), Actions{});

    // Just under the mark: one chunk crosses it and the call stops.
    EXPECT_EQ(shape(engine.tick(262'000, 1)), "chunk#1 rtf 0(16384)");
    // Negative backlog counts as none; the html transfer waits for the rtf one.
    EXPECT_EQ(shape(engine.tick(-5, 2)), "chunk#1 rtf 1(3616) last chunk#1 html 0(10) last delivered#1");
}

// --- incoming offers ---

TEST(ClipboardSyncEngineIncoming, WhatAPeerOfferAsksFor) {
    ClipboardSyncEngine textOnly = makeEngine(ClipboardSyncRole::host, FeatureFlags(0x04));
    ClipboardSyncEngine full = makeEngine();
    struct Row {
        const char* name;
        ClipboardSyncEngine* engine;
        protocol::ClipboardOffer offer;
        std::string answer;
    };
    const Row rows[] = {
        {"png without image features", &textOnly, offerMessage(4, {png}, {1234}), "rejected#4 1234"},
        {"every type rejected, sizes summed", &full, offerMessage(5, {png, html}, {20'971'521, 4'194'305}),
         "rejected#5 25165826"},
        {"no types at all", &full, offerMessage(6, {}, {}), ""},
        {"lists of different length", &full, offerMessage(7, {png, html}, {10}), ""},
        {"requests in canonical order, small text unasked", &full,
         offerMessage(8, {jpeg, png, html, rtf, plainText}, {5, 5, 5, 5, 5}),
         "request#8 rtf request#8 html request#8 png request#8 jpeg"},
        {"a repeated type keeps its first size", &full, offerMessage(9, {png, png}, {100, 50}), "request#9 png"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(shape(row.engine->handle(row.offer, 0, 0)), row.answer) << row.name;
    }
    // The repeated PNG completes at its first size.
    const Bytes image = patternBytes(100);
    EXPECT_EQ(full.handle(chunkMessage(9, png, 0, false, Bytes(image.begin(), image.begin() + 50)), 0, 0), Actions{});
    EXPECT_EQ(full.handle(chunkMessage(9, png, 1, true, Bytes(image.begin() + 50, image.end())), 0, 0),
              Actions{ClipboardSyncAction::write(contentOf({{png, image}}), 9, false)});

    // A rejected or malformed offer still ends the one being received.
    full.handle(offerMessage(10, {png}, {10}), 0, 0);
    ASSERT_EQ(full.incomingOfferID(), 10u);
    full.handle(offerMessage(11, {png}, {10, 20}), 0, 0);
    EXPECT_FALSE(full.isReceiving());
}

TEST(ClipboardSyncEngineIncoming, ChunkFailuresEndOnlyTheirType) {
    struct Row {
        const char* name;
        std::vector<protocol::ClipboardChunk> chunks;
        std::string outcome;
    };
    const Bytes ten = patternBytes(10);
    const Bytes eleven = patternBytes(11);
    const Row rows[] = {
        {"indices 0, 2", {chunkMessage(5, png, 0, false, ten), chunkMessage(5, png, 2, true, ten)}, "incomingFailed#5"},
        {"index 0 twice", {chunkMessage(5, png, 0, false, ten), chunkMessage(5, png, 0, true, ten)}, "incomingFailed#5"},
        {"first index 1", {chunkMessage(5, png, 1, true, ten)}, "incomingFailed#5"},
        {"short last chunk", {chunkMessage(5, png, 0, true, ten)}, "incomingFailed#5"},
        {"more than announced", {chunkMessage(5, png, 0, false, ten), chunkMessage(5, png, 1, false, eleven)},
         "incomingFailed#5"},
        {"whole", {chunkMessage(5, png, 0, false, ten), chunkMessage(5, png, 1, true, ten)}, "write#5[png:20]"},
        {"another offer's and another type's chunks are ignored",
         {chunkMessage(4, png, 0, true, Bytes(20)), chunkMessage(5, jpeg, 0, true, Bytes(20)),
          chunkMessage(5, png, 0, true, Bytes(20))},
         "write#5[png:20]"},
    };
    for (const Row& row : rows) {
        ClipboardSyncEngine engine = makeEngine();
        ASSERT_EQ(shape(engine.handle(offerMessage(5, {png}, {20}), 0, 0)), "request#5 png");
        Actions outcome;
        for (const auto& chunk : row.chunks) {
            const Actions actions = engine.handle(chunk, 0, 0);
            outcome.insert(outcome.end(), actions.begin(), actions.end());
        }
        EXPECT_EQ(shape(outcome), row.outcome) << row.name;
        EXPECT_FALSE(engine.isReceiving()) << row.name;
    }

    // With two types, the failed one is left out of the write.
    ClipboardSyncEngine engine = makeEngine();
    engine.handle(offerMessage(6, {html, png}, {3, 20}), 0, 0);
    EXPECT_EQ(engine.handle(chunkMessage(6, png, 1, false, ten), 0, 0), Actions{});
    EXPECT_EQ(engine.handle(chunkMessage(6, png, 0, true, Bytes(20)), 0, 0), Actions{}) << "png already failed";
    EXPECT_EQ(engine.handle(chunkMessage(6, html, 0, true, textBytes("<p>")), 0, 0),
              Actions{ClipboardSyncAction::write(contentOf({{html, textBytes("<p>")}}), 6, false)});
}

TEST(ClipboardSyncEngineIncoming, StallWritesWhatCompleted) {
    ClipboardSyncEngine engine = makeEngine();
    EXPECT_EQ(engine.handle(offerMessage(8, {plainText, png}, {4, 100}), 0, 100.0), Actions{requestAction(8, png)});
    EXPECT_EQ(engine.stallDeadline(), 130.0);
    EXPECT_EQ(engine.handle(chunkMessage(8, plainText, 0, true, textBytes("text")), 0, 101.0), Actions{});
    EXPECT_EQ(engine.handle(chunkMessage(8, png, 0, false, Bytes(40)), 0, 102.0), Actions{});
    // Any message counts as activity, even one that is not about the clipboard.
    EXPECT_EQ(engine.handle(protocol::Ping{}, 0, 105.0), Actions{});
    EXPECT_EQ(engine.stallDeadline(), 135.0);

    EXPECT_EQ(engine.tick(0, 134.999), Actions{});
    EXPECT_EQ(engine.tick(0, 135.0), Actions{ClipboardSyncAction::write(ClipboardContent::fromText("text"), 8, false)});
    EXPECT_FALSE(engine.isReceiving());
    EXPECT_EQ(engine.stallDeadline(), std::nullopt);

    // Nothing complete: the stall reports a failure.
    engine.handle(offerMessage(9, {png}, {100}), 0, 200.0);
    EXPECT_EQ(engine.tick(0, 230.0), Actions{eventAction(ClipboardSyncEvent::incomingFailed(9))});
}

TEST(ClipboardSyncEngineIncoming, NewPeerOfferReplacesTheOneBeingReceivedSilently) {
    ClipboardSyncEngine engine = makeEngine();
    engine.handle(offerMessage(1, {png}, {20}), 0, 0);
    engine.handle(chunkMessage(1, png, 0, false, Bytes(10)), 0, 0);
    EXPECT_EQ(shape(engine.handle(offerMessage(2, {plainText}, {2}), 0, 0)), "");
    EXPECT_EQ(engine.handle(chunkMessage(1, png, 1, true, Bytes(10)), 0, 0), Actions{});
    EXPECT_EQ(shape(engine.handle(chunkMessage(2, plainText, 0, true, textBytes("ok")), 0, 0)), "write#2[plainText:2]");
}

} // namespace
} // namespace druvel::clipboard
