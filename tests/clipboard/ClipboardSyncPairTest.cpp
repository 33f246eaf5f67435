// Two engines, a host and a client, exchange through a lossless in-order channel while both
// pasteboards change at random: every accepted transfer must arrive byte-identical, nothing may
// fail, and no side may send back what it received.

#include "clipboard/ClipboardContentTypeProperties.h"
#include "clipboard/ClipboardSyncEngine.h"
#include "tests/clipboard/ClipboardTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <map>
#include <random>
#include <set>

namespace druvel::clipboard {
namespace {

using protocol::ClipboardContentType;
using protocol::FeatureFlags;
using protocol::SessionMessage;
using Actions = ClipboardSyncEngine::Actions;

struct SentOffer {
    ClipboardContent content; // as offered: reduced to the negotiated types
    bool pasteOnReceipt = false;
};

struct Side {
    Side(ClipboardSyncRole role, FeatureFlags features) : engine(role, features, ClipboardSyncConfiguration{}) {}

    ClipboardSyncEngine engine;
    // Messages handed to the transport and not yet sent to the peer.
    std::deque<SessionMessage> queue;

    std::int64_t changeCount = 0;
    ClipboardContent pasteboard;

    // Echo keys of every content this side made itself.
    std::set<Bytes> madeHere;
    std::map<std::uint32_t, SentOffer> offers;
    std::optional<std::uint32_t> lastOfferID; // absent after a withdrawal
    std::optional<std::uint32_t> lastWrittenOfferID;
    ClipboardContent lastWritten;
    std::optional<std::uint32_t> lastRejectedOfferID;
    int writes = 0;
    int bytesWritten = 0;

    std::int64_t unsentBytes() const {
        std::int64_t total = 0;
        for (const SessionMessage& message : queue) {
            const auto* chunk = std::get_if<protocol::ClipboardChunk>(&message);
            total += 16 + (chunk ? static_cast<std::int64_t>(chunk->data.size()) : 0);
        }
        return total;
    }
};

class ClipboardSyncPair {
public:
    ClipboardSyncPair(std::uint32_t seed, FeatureFlags features)
        : random_(seed), sides_{Side(ClipboardSyncRole::host, features), Side(ClipboardSyncRole::client, features)} {}

    void run(int steps) {
        for (int step = 0; step < steps && !::testing::Test::HasFatalFailure(); ++step) {
            now_ += 0.01;
            const int roll = pick(0, 99);
            Side& side = sides_[pick(0, 1)];
            if (roll < 3) {
                quiesce(); // a quiet spell lets even the largest transfers finish
            } else if (roll < 10) {
                localChange(side);
            } else if (roll < 14) {
                userOffer(side);
            } else if (roll < 16) {
                if (side.engine.role() == ClipboardSyncRole::client) {
                    if (side.engine.outgoingOfferID()) {
                        side.lastOfferID.reset(); // the content is no longer offered
                    }
                    carryOut(side, side.engine.withdrawOffer());
                }
            } else if (roll < 66) {
                deliver(side, pick(1, 8));
            } else {
                carryOut(side, side.engine.tick(side.unsentBytes(), now_));
            }
        }
        quiesce();
    }

    const Side& side(int index) const { return sides_[index]; }

private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

    Side& peerOf(const Side& side) { return &side == &sides_[0] ? sides_[1] : sides_[0]; }

    // A size for one representation: mostly small, sometimes at the chunk and eager-text edges,
    // rarely at or just over the type's limit.
    std::size_t sizeFor(ClipboardContentType type) {
        const ClipboardSyncConfiguration configuration;
        const auto limit = static_cast<std::size_t>(configuration.maxBytes(type));
        const int roll = pick(0, 199);
        if (roll == 0) return limit;
        if (roll == 1) return limit + 1;
        if (roll < 6) return static_cast<std::size_t>(pick(65'530, 400'000));
        if (roll < 10) return static_cast<std::size_t>(16'384 + pick(-1, 1));
        if (roll < 14) return static_cast<std::size_t>(65'536 + pick(0, 1));
        return static_cast<std::size_t>(pick(0, 3'000));
    }

    // A content no side has seen before: every representation starts with a fresh serial number.
    ClipboardContent freshContent(Side& side) {
        ClipboardContent content;
        while (content.isEmpty()) {
            for (ClipboardContentType type : canonicalClipboardContentTypes) {
                if (pick(0, 2) != 0) {
                    continue;
                }
                Bytes bytes = test::patternBytes(sizeFor(type), static_cast<std::uint8_t>(serial_));
                for (std::size_t i = 0; i < bytes.size() && i < 8; ++i) {
                    bytes[i] = static_cast<std::uint8_t>(serial_ >> (8 * i));
                }
                ++serial_;
                content.representations.emplace(type, std::move(bytes));
            }
        }
        ClipboardContent reduced = content;
        std::erase_if(reduced.representations, [&](const auto& entry) { return !side.engine.supports(entry.first); });
        side.madeHere.insert(reduced.echoKey().digest);
        return content;
    }

    // Another program writes the pasteboard; the next poll finds it.
    void localChange(Side& side) {
        side.pasteboard = freshContent(side);
        side.changeCount += 1;
        poll(side);
    }

    void poll(Side& side) {
        if (side.engine.observeChangeCount(side.changeCount)) {
            offer(side, side.pasteboard, ClipboardOfferOrigin::automatic());
        }
    }

    void userOffer(Side& side) { offer(side, freshContent(side), ClipboardOfferOrigin::userInitiated(pick(0, 1) == 1)); }

    void offer(Side& side, const ClipboardContent& content, ClipboardOfferOrigin origin) {
        ClipboardContent reduced = content;
        std::erase_if(reduced.representations, [&](const auto& entry) { return !side.engine.supports(entry.first); });
        const Actions actions = side.engine.offer(content, origin, side.unsentBytes());
        for (const ClipboardSyncAction& action : actions) {
            const auto* event = std::get_if<ClipboardSyncAction::Event>(&action.value);
            const auto* offered = event ? std::get_if<ClipboardSyncEvent::Offered>(&event->event.value) : nullptr;
            if (offered) {
                // Nothing is ever offered that this side did not make itself.
                EXPECT_TRUE(side.madeHere.contains(reduced.echoKey().digest)) << "echo of received content";
                side.offers[offered->offerID] = SentOffer{reduced, offered->pasteOnReceipt};
                side.lastOfferID = offered->offerID;
                // Only the current offer can still complete at the peer; older ones are forgotten.
                while (side.offers.size() > 3) {
                    side.offers.erase(side.offers.begin());
                }
            }
        }
        carryOut(side, actions);
    }

    void deliver(Side& from, int count) {
        Side& to = peerOf(from);
        for (int i = 0; i < count && !from.queue.empty(); ++i) {
            const SessionMessage message = std::move(from.queue.front());
            from.queue.pop_front();
            carryOut(to, to.engine.handle(message, to.unsentBytes(), now_));
        }
    }

    // What the receiver should write of an offer: the types it supports, within their limits.
    ClipboardContent expectedAt(const Side& receiver, const ClipboardContent& offered) const {
        ClipboardContent expected;
        const ClipboardSyncConfiguration configuration;
        for (const auto& [type, bytes] : offered.representations) {
            if (receiver.engine.supports(type) &&
                configuration.allows(type, static_cast<std::int64_t>(bytes.size()))) {
                expected.representations.emplace(type, bytes);
            }
        }
        return expected;
    }

    void carryOut(Side& side, const Actions& actions) {
        for (const ClipboardSyncAction& action : actions) {
            if (const auto* send = std::get_if<ClipboardSyncAction::Send>(&action.value)) {
                side.queue.push_back(send->message);
            } else if (action.is<ClipboardSyncAction::DiscardUnsent>()) {
                side.queue.clear();
            } else if (const auto* write = std::get_if<ClipboardSyncAction::Write>(&action.value)) {
                checkWrite(side, *write);
                side.changeCount += 1;
                side.pasteboard = write->content;
                carryOut(side, side.engine.didWrite(write->content, write->offerID, write->pasteOnReceipt,
                                                    side.changeCount));
                // The poll after our own write finds nothing new ...
                poll(side);
                // ... and another program copying the same content again is not sent back.
                side.changeCount += 1;
                ASSERT_TRUE(side.engine.observeChangeCount(side.changeCount));
                EXPECT_EQ(side.engine.offer(side.pasteboard, ClipboardOfferOrigin::automatic(), side.unsentBytes()),
                          Actions{ClipboardSyncAction::event(ClipboardSyncEvent::suppressedEcho())});
            } else {
                const ClipboardSyncEvent& event = std::get<ClipboardSyncAction::Event>(action.value).event;
                EXPECT_FALSE(event.is<ClipboardSyncEvent::IncomingFailed>()) << test::describe(action);
                EXPECT_FALSE(event.is<ClipboardSyncEvent::WriteFailed>()) << test::describe(action);
                if (const auto* rejected = std::get_if<ClipboardSyncEvent::IncomingRejected>(&event.value)) {
                    const Side& sender = peerOf(side);
                    const auto offer = sender.offers.find(rejected->offerID);
                    ASSERT_NE(offer, sender.offers.end());
                    EXPECT_TRUE(expectedAt(side, offer->second.content).isEmpty());
                    EXPECT_EQ(rejected->byteCount, offer->second.content.totalBytes());
                    side.lastRejectedOfferID = rejected->offerID;
                }
            }
        }
    }

    void checkWrite(Side& side, const ClipboardSyncAction::Write& write) {
        const Side& sender = peerOf(side);
        const auto offer = sender.offers.find(write.offerID);
        ASSERT_NE(offer, sender.offers.end()) << "write of an offer the peer no longer holds";
        EXPECT_EQ(sender.lastOfferID, write.offerID) << "write of a superseded offer";
        // Every wanted type, byte for byte (compared without printing megabytes on failure).
        const ClipboardContent expected = expectedAt(side, offer->second.content);
        EXPECT_TRUE(write.content == expected) << test::describe(ClipboardSyncAction{write}) << " expected "
                                               << test::describe(ClipboardSyncAction::write(expected, 0, false));
        const bool paste = offer->second.pasteOnReceipt && side.engine.role() == ClipboardSyncRole::host;
        EXPECT_EQ(write.pasteOnReceipt, paste);
        side.lastWrittenOfferID = write.offerID;
        side.lastWritten = write.content;
        side.writes += 1;
    }

    bool idle() const {
        return sides_[0].queue.empty() && sides_[1].queue.empty() && !sides_[0].engine.hasPendingTransfers() &&
               !sides_[1].engine.hasPendingTransfers() && !sides_[0].engine.isReceiving() &&
               !sides_[1].engine.isReceiving();
    }

    // Lets both sides run with no new content until nothing is left in flight, well before any
    // transfer could stall.
    void quiesce() {
        const double start = now_;
        while (!idle() && !::testing::Test::HasFatalFailure() && now_ - start < 20.0) {
            now_ += 0.01;
            for (Side& side : sides_) {
                deliver(side, 1'000);
                carryOut(side, side.engine.tick(side.unsentBytes(), now_));
            }
        }
        EXPECT_TRUE(idle()) << "still busy after 20 s without new content";
    }

    std::mt19937 random_;
    std::array<Side, 2> sides_;
    double now_ = 0;
    std::uint64_t serial_ = 1;
};

TEST(ClipboardSyncPair, RandomExchangesArriveWholeAndAreNeverEchoed) {
    const FeatureFlags featureSets[] = {FeatureFlags(0x8C), FeatureFlags(0x0C), FeatureFlags(0x04)};
    int totalWrites = 0;
    for (std::uint32_t seed = 1; seed <= 9; ++seed) {
        const FeatureFlags features = featureSets[seed % 3];
        SCOPED_TRACE("seed " + std::to_string(seed) + " features " + std::to_string(features.rawValue));
        ClipboardSyncPair pair(seed, features);
        pair.run(600);
        ASSERT_FALSE(::testing::Test::HasFailure());

        // At rest, each side's last offer has reached the other side whole, or was rejected there
        // because nothing in it could be taken.
        for (int index = 0; index < 2; ++index) {
            const Side& sender = pair.side(index);
            const Side& receiver = pair.side(1 - index);
            EXPECT_TRUE(sender.queue.empty());
            EXPECT_FALSE(receiver.engine.isReceiving());
            if (!sender.lastOfferID) {
                continue;
            }
            const bool written = receiver.lastWrittenOfferID == sender.lastOfferID;
            const bool rejected = receiver.lastRejectedOfferID == sender.lastOfferID;
            EXPECT_TRUE(written != rejected) << "side " << index << " offer " << *sender.lastOfferID;
        }
        totalWrites += pair.side(0).writes + pair.side(1).writes;
    }
    // The exchanges really happened.
    EXPECT_GT(totalWrites, 50);
}

} // namespace
} // namespace druvel::clipboard
