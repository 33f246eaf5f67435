#include "clipboard/ClipboardSyncEvent.h"

#include "protocol/MessageHash.h"

namespace {

using druvel::protocol::FieldHasher;
using Event = druvel::clipboard::ClipboardSyncEvent;

// Each case hashes its fields; the case's position is folded in by the caller.
std::size_t fieldsHash(const Event::Offered& e) {
    return FieldHasher{}.add(e.offerID).add(e.types).add(e.byteCount).add(e.pasteOnReceipt).value();
}
std::size_t fieldsHash(const Event::Delivered& e) { return FieldHasher{}.add(e.offerID).add(e.pasteOnReceipt).value(); }
std::size_t fieldsHash(const Event::OutgoingTooLarge& e) { return FieldHasher{}.add(e.types).add(e.byteCount).value(); }
std::size_t fieldsHash(const Event::Received& e) {
    return FieldHasher{}.add(e.offerID).add(e.types).add(e.byteCount).add(e.pasteOnReceipt).value();
}
std::size_t fieldsHash(const Event::IncomingRejected& e) { return FieldHasher{}.add(e.offerID).add(e.byteCount).value(); }
std::size_t fieldsHash(const Event::IncomingFailed& e) { return FieldHasher{}.add(e.offerID).value(); }
std::size_t fieldsHash(const Event::WriteFailed& e) { return FieldHasher{}.add(e.offerID).value(); }
std::size_t fieldsHash(const Event::SuppressedEcho&) { return 0; }
std::size_t fieldsHash(const Event::SkippedConcealed&) { return 0; }

} // namespace

std::size_t std::hash<druvel::clipboard::ClipboardSyncEvent>::operator()(
    const druvel::clipboard::ClipboardSyncEvent& event) const noexcept {
    std::size_t seed = event.value.index();
    druvel::protocol::hashCombine(seed, std::visit([](const auto& e) { return fieldsHash(e); }, event.value));
    return seed;
}
