#pragma once

#include "clipboard/ClipboardContent.h"
#include "clipboard/ClipboardOfferOrigin.h"
#include "clipboard/ClipboardSyncAction.h"
#include "clipboard/ClipboardSyncConfiguration.h"
#include "clipboard/ClipboardSyncRole.h"
#include "protocol/ClipboardMessages.h"
#include "protocol/FeatureFlags.h"
#include "protocol/SessionMessage.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace druvel::clipboard {

// The clipboard exchange between two peers, as a pure state machine.
//
// The side whose pasteboard changed sends an offer listing its types and their sizes; the other
// side sends one request per type it wants; the owner of the content answers each request with the
// type's bytes cut into chunks. Plain text up to eagerTextLimit bytes goes out with its offer, unasked.
// A new offer in either direction supersedes the previous one in that direction, so at most one
// outgoing and one incoming offer exist at a time.
//
// Inputs: local content (offer), the peer's clipboard messages (handle), the passage of time (tick),
// the outcome of pasteboard writes (didWrite) and polled change counts (observeChangeCount). Every
// call that acts returns the actions for its owner, in the order they must be carried out; the
// engine itself touches no pasteboard, network, clock or thread.
//
// Backpressure: chunks are cut only while the transport's unsent clipboard bytes (passed in by the
// owner, plus 16 bytes per chunk produced in this call) stay at or below transportHighWaterBytes;
// the chunk that crosses the mark still goes, so a call overshoots by at most one chunk. Eager text
// ignores the mark.
//
// Stall: an incoming offer with no peer clipboard message for stallTimeoutSeconds (times are
// seconds on the owner's monotonic clock) gives up its pending types and writes what completed.
//
// Echoes are suppressed twice over: the change counts of this side's own writes are remembered
// (observeChangeCount never takes them for a new change), and an automatic offer whose echo key
// equals the content last offered or written is not sent.
class ClipboardSyncEngine {
public:
    using Actions = std::vector<ClipboardSyncAction>;

    // `features` are reduced to what the clipboard module supports.
    ClipboardSyncEngine(ClipboardSyncRole role, protocol::FeatureFlags features,
                        ClipboardSyncConfiguration configuration);

    // Offers a local content. `unsentBytes` is the transport's backlog on the clipboard channel,
    // read just before the call.
    Actions offer(ClipboardContent content, ClipboardOfferOrigin origin, std::int64_t unsentBytes);
    // A message from the peer; messages other than the clipboard offer, request and chunk yield
    // nothing.
    Actions handle(const protocol::SessionMessage& message, std::int64_t unsentBytes, double now);
    // Time passes: produce more chunks, detect a stalled incoming offer.
    Actions tick(std::int64_t unsentBytes, double now);
    // The outcome of a write action: the pasteboard's new change count, or none when it refused.
    Actions didWrite(const ClipboardContent& content, std::uint32_t offerID, bool pasteOnReceipt,
                     std::optional<std::int64_t> changeCount);
    // The local content is no longer offered: tells the peer with an offer of no types.
    Actions withdrawOffer();
    // Forgets both offers and the transfer queue; the offer counter, the remembered change counts
    // and the last exchanged key stay.
    void reset();

    // Whether a polled change count is a new change made by someone else. The count becomes the
    // new baseline either way.
    bool observeChangeCount(std::int64_t changeCount);
    void setLastSeenChangeCount(std::int64_t changeCount) { lastSeenChangeCount_ = changeCount; }
    std::optional<std::int64_t> lastSeenChangeCount() const { return lastSeenChangeCount_; }

    ClipboardSyncRole role() const { return role_; }
    const ClipboardSyncConfiguration& configuration() const { return configuration_; }
    protocol::FeatureFlags features() const { return features_; }
    std::optional<std::uint32_t> outgoingOfferID() const;
    std::optional<std::uint32_t> incomingOfferID() const;
    bool hasPendingTransfers() const { return !transfers_.empty(); }
    bool isReceiving() const { return incoming_.has_value(); }
    // When the incoming offer counts as stalled: its last activity plus stallTimeoutSeconds.
    std::optional<double> stallDeadline() const;
    // True when every feature the type requires was negotiated.
    bool supports(protocol::ClipboardContentType type) const;

    // The identifier that follows `offerID`: one more, except that after 4,294,967,295 the count
    // starts again at 1 (0 is never used).
    static constexpr std::uint32_t offerIDAfter(std::uint32_t offerID) {
        return offerID == 0xFFFF'FFFFu ? 1 : offerID + 1;
    }

private:
    using Type = protocol::ClipboardContentType;

    // A representation waiting to be cut into chunks. It shares the offered content, so queueing a
    // large image copies nothing.
    struct Transfer {
        std::uint32_t offerID = 0;
        Type type = Type::plainText;
        std::shared_ptr<const ClipboardContent> content;
        const Bytes* data = nullptr; // the representation inside `content`
        std::size_t offset = 0;      // bytes already cut into chunks
        std::uint32_t index = 0;     // index of the next chunk

        // An empty representation still yields one chunk.
        bool isFinished() const { return offset >= data->size() && index != 0; }
    };

    struct Outgoing {
        std::uint32_t offerID = 0;
        // Already reduced to the types the features allow.
        std::shared_ptr<const ClipboardContent> content;
        bool pasteOnReceipt = false;
        // Types queued for sending (requested or sent eagerly); each is served at most once.
        std::set<Type> scheduled;
        bool deliveredReported = false;
    };

    struct Incoming {
        std::uint32_t offerID = 0;
        bool pasteOnReceipt = false;
        std::map<Type, std::int64_t> announcedSizes;
        std::set<Type> pending;
        // Grown with the chunks received; never reserved from an announced size, so an offer alone
        // makes this side allocate nothing for its data.
        std::map<Type, Bytes> buffers;
        std::map<Type, std::uint32_t> nextIndex;
        std::map<Type, Bytes> completed;
        std::set<Type> failed;
        double lastActivity = 0;
    };

    std::uint32_t takeOfferID();
    Actions cancelOutgoing();
    protocol::ClipboardChunk cutChunk(Transfer& transfer) const;
    void pump(std::int64_t unsentBytes, Actions& actions);
    void checkDelivery(Actions& actions);
    void finishIncomingIfDone(Actions& actions);
    void failPending(Type type);

    Actions handleOffer(const protocol::ClipboardOffer& offer, double now);
    Actions handleRequest(const protocol::ClipboardRequest& request, std::int64_t unsentBytes);
    Actions handleChunk(const protocol::ClipboardChunk& chunk);

    const ClipboardSyncRole role_;
    const ClipboardSyncConfiguration configuration_;
    const protocol::FeatureFlags features_;

    std::uint32_t nextOfferID_ = 1;
    std::optional<Outgoing> outgoing_;
    std::deque<Transfer> transfers_;
    std::optional<Incoming> incoming_;
    std::optional<std::int64_t> lastSeenChangeCount_;
    std::deque<std::int64_t> writtenChangeCounts_; // oldest first
    std::optional<ClipboardEchoKey> lastExchanged_;
};

} // namespace druvel::clipboard
