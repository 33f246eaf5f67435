#include "clipboard/ClipboardSyncEngine.h"

#include "clipboard/ClipboardContentTypeProperties.h"
#include "clipboard/ClipboardFeatures.h"
#include "platform/Saturating.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace druvel::clipboard {

using protocol::ClipboardChunk;
using protocol::ClipboardOffer;
using protocol::ClipboardRequest;

namespace {

// What each chunk is charged in the backlog estimate beyond its payload (message framing).
constexpr std::int64_t chunkOverheadBytes = 16;

ClipboardSyncAction event(ClipboardSyncEvent value) { return ClipboardSyncAction::event(std::move(value)); }

std::uint32_t cappedSize(std::size_t size) {
    return static_cast<std::uint32_t>(std::min<std::size_t>(size, std::numeric_limits<std::uint32_t>::max()));
}

} // namespace

ClipboardSyncEngine::ClipboardSyncEngine(ClipboardSyncRole role, protocol::FeatureFlags features,
                                         ClipboardSyncConfiguration configuration)
    : role_(role), configuration_(configuration), features_(ClipboardFeatures::negotiated(features)) {}

bool ClipboardSyncEngine::supports(Type type) const { return features_.contains(requiredFeatures(type)); }

std::optional<std::uint32_t> ClipboardSyncEngine::outgoingOfferID() const {
    return outgoing_ ? std::optional(outgoing_->offerID) : std::nullopt;
}

std::optional<std::uint32_t> ClipboardSyncEngine::incomingOfferID() const {
    return incoming_ ? std::optional(incoming_->offerID) : std::nullopt;
}

std::optional<double> ClipboardSyncEngine::stallDeadline() const {
    if (!incoming_) {
        return std::nullopt;
    }
    return incoming_->lastActivity + configuration_.stallTimeoutSeconds;
}

std::uint32_t ClipboardSyncEngine::takeOfferID() {
    const std::uint32_t id = nextOfferID_;
    nextOfferID_ = offerIDAfter(id);
    return id;
}

// --- offering ---

ClipboardSyncEngine::Actions ClipboardSyncEngine::offer(ClipboardContent content, ClipboardOfferOrigin origin,
                                                        std::int64_t unsentBytes) {
    std::erase_if(content.representations, [this](const auto& entry) { return !supports(entry.first); });
    if (content.isEmpty()) {
        return {};
    }
    ClipboardEchoKey key = content.echoKey();
    if (origin.isAutomatic() && lastExchanged_ == key) {
        return {event(ClipboardSyncEvent::suppressedEcho())};
    }
    // Only a client may ask the other end to paste; a host's offers never do.
    const bool pasteOnReceipt = origin.asksForPaste() && role_ == ClipboardSyncRole::client;

    Actions actions = cancelOutgoing();
    const std::uint32_t offerID = takeOfferID();
    auto shared = std::make_shared<const ClipboardContent>(std::move(content));
    outgoing_ = Outgoing{offerID, shared, pasteOnReceipt, {}, false};
    lastExchanged_ = std::move(key);

    ClipboardOffer message;
    message.offerID = offerID;
    message.pasteOnReceipt = pasteOnReceipt;
    std::vector<Type> tooLarge;
    std::int64_t tooLargeBytes = 0;
    for (const auto& [type, bytes] : shared->representations) {
        message.types.push_back(type);
        message.sizes.push_back(cappedSize(bytes.size()));
        const auto size = static_cast<std::int64_t>(bytes.size());
        if (size > configuration_.maxBytes(type)) {
            tooLarge.push_back(type);
            tooLargeBytes = platform::saturatingAdd(tooLargeBytes, size);
        }
    }
    actions.push_back(ClipboardSyncAction::send(message));
    actions.push_back(event(ClipboardSyncEvent::offered(offerID, shared->types(), shared->totalBytes(), pasteOnReceipt)));
    if (!tooLarge.empty()) {
        // They stay in the offer; requests for them are refused.
        actions.push_back(event(ClipboardSyncEvent::outgoingTooLarge(std::move(tooLarge), tooLargeBytes)));
    }

    // Small plain text goes out at once, whatever the backlog.
    const auto& representations = shared->representations;
    if (const auto text = representations.find(Type::plainText); text != representations.end()) {
        const auto size = static_cast<std::int64_t>(text->second.size());
        if (size <= configuration_.eagerTextLimit && configuration_.allows(Type::plainText, size)) {
            outgoing_->scheduled.insert(Type::plainText);
            Transfer eager{offerID, Type::plainText, shared, &text->second, 0, 0};
            while (!eager.isFinished()) {
                actions.push_back(ClipboardSyncAction::send(cutChunk(eager)));
            }
        }
    }
    pump(unsentBytes, actions);
    checkDelivery(actions);
    return actions;
}

ClipboardSyncEngine::Actions ClipboardSyncEngine::cancelOutgoing() {
    transfers_.clear();
    if (!outgoing_) {
        return {};
    }
    Actions actions{ClipboardSyncAction::discardUnsent()};
    // Discarding the transport's queue may also drop requests for the incoming offer that had not
    // left yet: ask again. Small plain text comes unasked.
    if (incoming_) {
        for (Type type : incoming_->pending) {
            if (type == Type::plainText && incoming_->announcedSizes[type] <= configuration_.eagerTextLimit) {
                continue;
            }
            actions.push_back(ClipboardSyncAction::send(ClipboardRequest{incoming_->offerID, type}));
        }
    }
    return actions;
}

ClipboardSyncEngine::Actions ClipboardSyncEngine::withdrawOffer() {
    if (!outgoing_) {
        return {};
    }
    Actions actions = cancelOutgoing();
    outgoing_.reset();
    lastExchanged_.reset();
    ClipboardOffer message;
    message.offerID = takeOfferID();
    actions.push_back(ClipboardSyncAction::send(std::move(message)));
    return actions;
}

// --- chunking ---

ClipboardChunk ClipboardSyncEngine::cutChunk(Transfer& transfer) const {
    const auto chunkSize = static_cast<std::uint64_t>(std::max<std::int64_t>(configuration_.chunkSize, 1));
    const Bytes& data = *transfer.data;
    const std::size_t remaining = data.size() - std::min(transfer.offset, data.size());
    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, chunkSize));
    const std::size_t end = transfer.offset + take;

    ClipboardChunk chunk;
    chunk.offerID = transfer.offerID;
    chunk.type = transfer.type;
    chunk.index = transfer.index;
    chunk.isLast = end == data.size();
    chunk.data.assign(data.begin() + static_cast<std::ptrdiff_t>(transfer.offset),
                      data.begin() + static_cast<std::ptrdiff_t>(end));
    transfer.offset = end;
    transfer.index += 1;
    return chunk;
}

void ClipboardSyncEngine::pump(std::int64_t unsentBytes, Actions& actions) {
    std::int64_t estimate = std::max<std::int64_t>(unsentBytes, 0);
    const std::int64_t highWater = configuration_.transportHighWaterBytes;
    if (estimate > highWater) {
        return;
    }
    // Strictly one transfer after another; the chunk that crosses the mark still goes.
    while (!transfers_.empty()) {
        Transfer& transfer = transfers_.front();
        ClipboardChunk chunk = cutChunk(transfer);
        estimate = platform::saturatingAdd(
            estimate, platform::saturatingAdd(static_cast<std::int64_t>(chunk.data.size()), chunkOverheadBytes));
        actions.push_back(ClipboardSyncAction::send(std::move(chunk)));
        if (transfer.isFinished()) {
            transfers_.pop_front();
        }
        if (estimate > highWater) {
            break;
        }
    }
}

void ClipboardSyncEngine::checkDelivery(Actions& actions) {
    if (!outgoing_ || outgoing_->deliveredReported || outgoing_->scheduled.empty()) {
        return;
    }
    const std::uint32_t offerID = outgoing_->offerID;
    const bool queued = std::any_of(transfers_.begin(), transfers_.end(),
                                    [offerID](const Transfer& transfer) { return transfer.offerID == offerID; });
    if (queued) {
        return;
    }
    outgoing_->deliveredReported = true;
    actions.push_back(event(ClipboardSyncEvent::delivered(offerID, outgoing_->pasteOnReceipt)));
}

// --- peer messages ---

ClipboardSyncEngine::Actions ClipboardSyncEngine::handle(const protocol::SessionMessage& message,
                                                         std::int64_t unsentBytes, double now) {
    if (incoming_) {
        incoming_->lastActivity = now;
    }
    if (const auto* offer = std::get_if<ClipboardOffer>(&message)) {
        return handleOffer(*offer, now);
    }
    if (const auto* request = std::get_if<ClipboardRequest>(&message)) {
        return handleRequest(*request, unsentBytes);
    }
    if (const auto* chunk = std::get_if<ClipboardChunk>(&message)) {
        return handleChunk(*chunk);
    }
    return {};
}

ClipboardSyncEngine::Actions ClipboardSyncEngine::handleOffer(const ClipboardOffer& offer, double now) {
    // A new offer replaces the one being received, without an event.
    incoming_.reset();
    if (offer.types.size() != offer.sizes.size()) {
        return {};
    }
    Incoming next;
    next.offerID = offer.offerID;
    next.pasteOnReceipt = offer.pasteOnReceipt && role_ == ClipboardSyncRole::host;
    next.lastActivity = now;
    std::set<Type> toRequest;
    for (std::size_t i = 0; i < offer.types.size(); ++i) {
        const Type type = offer.types[i];
        const auto size = static_cast<std::int64_t>(offer.sizes[i]);
        // The first occurrence of a type counts.
        if (!next.announcedSizes.emplace(type, size).second) {
            continue;
        }
        if (!supports(type) || size > configuration_.maxBytes(type)) {
            continue;
        }
        next.pending.insert(type);
        if (!(type == Type::plainText && size <= configuration_.eagerTextLimit)) {
            toRequest.insert(type);
        }
    }
    if (next.pending.empty()) {
        if (next.announcedSizes.empty()) {
            return {}; // the peer's clipboard holds nothing it can share
        }
        std::int64_t announced = 0;
        for (const auto& entry : next.announcedSizes) {
            announced = platform::saturatingAdd(announced, entry.second);
        }
        return {event(ClipboardSyncEvent::incomingRejected(offer.offerID, announced))};
    }
    Actions actions;
    for (Type type : toRequest) { // std::set walks the canonical order
        actions.push_back(ClipboardSyncAction::send(ClipboardRequest{offer.offerID, type}));
    }
    incoming_ = std::move(next);
    return actions;
}

ClipboardSyncEngine::Actions ClipboardSyncEngine::handleRequest(const ClipboardRequest& request,
                                                                std::int64_t unsentBytes) {
    if (!outgoing_ || outgoing_->offerID != request.offerID || !supports(request.type)) {
        return {};
    }
    const auto& representations = outgoing_->content->representations;
    const auto found = representations.find(request.type);
    if (found == representations.end() ||
        !configuration_.allows(request.type, static_cast<std::int64_t>(found->second.size())) ||
        outgoing_->scheduled.contains(request.type)) {
        return {};
    }
    outgoing_->scheduled.insert(request.type);
    transfers_.push_back(Transfer{outgoing_->offerID, request.type, outgoing_->content, &found->second, 0, 0});
    Actions actions;
    pump(unsentBytes, actions);
    checkDelivery(actions);
    return actions;
}

void ClipboardSyncEngine::failPending(Type type) {
    incoming_->failed.insert(type);
    incoming_->pending.erase(type);
    incoming_->buffers.erase(type);
    incoming_->nextIndex.erase(type);
}

ClipboardSyncEngine::Actions ClipboardSyncEngine::handleChunk(const ClipboardChunk& chunk) {
    if (!incoming_ || incoming_->offerID != chunk.offerID || !incoming_->pending.contains(chunk.type)) {
        return {};
    }
    Incoming& in = *incoming_;
    const Type type = chunk.type;
    const auto expected = in.nextIndex.contains(type) ? in.nextIndex[type] : std::uint32_t{0};
    const auto announced = static_cast<std::uint64_t>(in.announcedSizes[type]);
    Bytes& buffer = in.buffers[type];
    const std::uint64_t received = buffer.size();

    if (chunk.index == expected && chunk.data.size() <= announced - std::min(received, announced)) {
        buffer.insert(buffer.end(), chunk.data.begin(), chunk.data.end());
        if (chunk.isLast) {
            if (buffer.size() == announced) {
                in.completed.emplace(type, std::move(buffer));
            } else {
                in.failed.insert(type); // the last chunk came short
            }
            in.pending.erase(type);
            in.buffers.erase(type);
            in.nextIndex.erase(type);
        } else {
            in.nextIndex[type] = chunk.index + 1;
        }
    } else {
        // A gap, a repeat or more bytes than announced.
        failPending(type);
    }
    Actions actions;
    finishIncomingIfDone(actions);
    return actions;
}

void ClipboardSyncEngine::finishIncomingIfDone(Actions& actions) {
    if (!incoming_ || !incoming_->pending.empty()) {
        return;
    }
    Incoming finished = std::move(*incoming_);
    incoming_.reset();
    if (finished.completed.empty()) {
        actions.push_back(event(ClipboardSyncEvent::incomingFailed(finished.offerID)));
        return;
    }
    // Types that failed are left out.
    ClipboardContent content{std::move(finished.completed)};
    actions.push_back(ClipboardSyncAction::write(std::move(content), finished.offerID, finished.pasteOnReceipt));
}

// --- time, writes and change counts ---

ClipboardSyncEngine::Actions ClipboardSyncEngine::tick(std::int64_t unsentBytes, double now) {
    Actions actions;
    pump(unsentBytes, actions);
    checkDelivery(actions);
    if (incoming_ && now - incoming_->lastActivity >= configuration_.stallTimeoutSeconds) {
        const std::set<Type> stalled = incoming_->pending;
        for (Type type : stalled) {
            failPending(type);
        }
        finishIncomingIfDone(actions);
    }
    return actions;
}

ClipboardSyncEngine::Actions ClipboardSyncEngine::didWrite(const ClipboardContent& content, std::uint32_t offerID,
                                                           bool pasteOnReceipt,
                                                           std::optional<std::int64_t> changeCount) {
    if (!changeCount) {
        return {event(ClipboardSyncEvent::writeFailed(offerID))};
    }
    writtenChangeCounts_.push_back(*changeCount);
    const auto keep = static_cast<std::size_t>(std::max<std::int64_t>(configuration_.rememberedWrites, 0));
    while (writtenChangeCounts_.size() > keep) {
        writtenChangeCounts_.pop_front();
    }
    lastSeenChangeCount_ = *changeCount;
    lastExchanged_ = content.echoKey();
    return {event(ClipboardSyncEvent::received(offerID, content.types(), content.totalBytes(), pasteOnReceipt))};
}

void ClipboardSyncEngine::reset() {
    outgoing_.reset();
    transfers_.clear();
    incoming_.reset();
}

bool ClipboardSyncEngine::observeChangeCount(std::int64_t changeCount) {
    const bool differs = !lastSeenChangeCount_ || *lastSeenChangeCount_ != changeCount;
    const bool ownWrite =
        std::find(writtenChangeCounts_.begin(), writtenChangeCounts_.end(), changeCount) != writtenChangeCounts_.end();
    lastSeenChangeCount_ = changeCount;
    return differs && !ownWrite;
}

} // namespace druvel::clipboard
