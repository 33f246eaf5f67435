#include "clipboard/ClipboardSyncAction.h"

#include "protocol/MessageHash.h"

namespace {

using druvel::protocol::FieldHasher;
using Action = druvel::clipboard::ClipboardSyncAction;

std::size_t fieldsHash(const Action::Send& a) { return std::hash<druvel::protocol::SessionMessage>{}(a.message); }
std::size_t fieldsHash(const Action::Write& a) {
    return FieldHasher{}.add(a.content).add(a.offerID).add(a.pasteOnReceipt).value();
}
std::size_t fieldsHash(const Action::Event& a) { return std::hash<druvel::clipboard::ClipboardSyncEvent>{}(a.event); }
std::size_t fieldsHash(const Action::DiscardUnsent&) { return 0; }

} // namespace

std::size_t std::hash<druvel::clipboard::ClipboardSyncAction>::operator()(
    const druvel::clipboard::ClipboardSyncAction& action) const noexcept {
    std::size_t seed = action.value.index();
    druvel::protocol::hashCombine(seed, std::visit([](const auto& a) { return fieldsHash(a); }, action.value));
    return seed;
}
