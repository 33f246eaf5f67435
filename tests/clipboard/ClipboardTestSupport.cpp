#include "tests/clipboard/ClipboardTestSupport.h"

namespace druvel::clipboard::test {

namespace {

std::string typeList(const std::vector<ClipboardContentType>& types) {
    std::string text = "[";
    for (std::size_t i = 0; i < types.size(); ++i) {
        text += (i ? "," : "") + std::string(protocol::caseName(types[i]));
    }
    return text + "]";
}

std::string sizedTypeList(const std::vector<ClipboardContentType>& types, const std::vector<std::uint32_t>& sizes) {
    std::string text = "[";
    for (std::size_t i = 0; i < types.size(); ++i) {
        text += (i ? "," : "") + std::string(protocol::caseName(types[i]));
        if (i < sizes.size()) {
            text += ":" + std::to_string(sizes[i]);
        }
    }
    return text + "]";
}

std::string describeEvent(const ClipboardSyncEvent& event) {
    using E = ClipboardSyncEvent;
    const auto paste = [](bool on) { return on ? std::string(" paste") : std::string(); };
    const auto id = [](std::uint32_t offerID) { return "#" + std::to_string(offerID); };
    if (const auto* e = std::get_if<E::Offered>(&event.value)) {
        return "offered" + id(e->offerID) + typeList(e->types) + " " + std::to_string(e->byteCount) + paste(e->pasteOnReceipt);
    }
    if (const auto* e = std::get_if<E::Delivered>(&event.value)) {
        return "delivered" + id(e->offerID) + paste(e->pasteOnReceipt);
    }
    if (const auto* e = std::get_if<E::OutgoingTooLarge>(&event.value)) {
        return "tooLarge" + typeList(e->types) + " " + std::to_string(e->byteCount);
    }
    if (const auto* e = std::get_if<E::Received>(&event.value)) {
        return "received" + id(e->offerID) + typeList(e->types) + " " + std::to_string(e->byteCount) +
               paste(e->pasteOnReceipt);
    }
    if (const auto* e = std::get_if<E::IncomingRejected>(&event.value)) {
        return "rejected" + id(e->offerID) + " " + std::to_string(e->byteCount);
    }
    if (const auto* e = std::get_if<E::IncomingFailed>(&event.value)) {
        return "incomingFailed" + id(e->offerID);
    }
    if (const auto* e = std::get_if<E::WriteFailed>(&event.value)) {
        return "writeFailed" + id(e->offerID);
    }
    if (event.is<E::SuppressedEcho>()) {
        return "suppressedEcho";
    }
    return "skippedConcealed";
}

std::string describeMessage(const protocol::SessionMessage& message) {
    if (const auto* m = std::get_if<protocol::ClipboardOffer>(&message)) {
        return "offer#" + std::to_string(m->offerID) + sizedTypeList(m->types, m->sizes) +
               (m->pasteOnReceipt ? " paste" : "");
    }
    if (const auto* m = std::get_if<protocol::ClipboardRequest>(&message)) {
        return "request#" + std::to_string(m->offerID) + " " + std::string(protocol::caseName(m->type));
    }
    if (const auto* m = std::get_if<protocol::ClipboardChunk>(&message)) {
        return "chunk#" + std::to_string(m->offerID) + " " + std::string(protocol::caseName(m->type)) + " " +
               std::to_string(m->index) + "(" + std::to_string(m->data.size()) + ")" + (m->isLast ? " last" : "");
    }
    return "message";
}

} // namespace

std::string describe(const ClipboardSyncAction& action) {
    if (const auto* send = std::get_if<ClipboardSyncAction::Send>(&action.value)) {
        return describeMessage(send->message);
    }
    if (const auto* write = std::get_if<ClipboardSyncAction::Write>(&action.value)) {
        std::string text = "write#" + std::to_string(write->offerID) + "[";
        bool first = true;
        for (const auto& [type, bytes] : write->content.representations) {
            text += (first ? "" : ",") + std::string(protocol::caseName(type)) + ":" + std::to_string(bytes.size());
            first = false;
        }
        return text + "]" + (write->pasteOnReceipt ? " paste" : "");
    }
    if (const auto* event = std::get_if<ClipboardSyncAction::Event>(&action.value)) {
        return describeEvent(event->event);
    }
    return "discardUnsent";
}

std::string shape(const Actions& actions) {
    std::string text;
    for (const ClipboardSyncAction& action : actions) {
        text += (text.empty() ? "" : " ") + describe(action);
    }
    return text;
}

std::vector<protocol::SessionMessage> sentMessages(const Actions& actions) {
    std::vector<protocol::SessionMessage> messages;
    for (const ClipboardSyncAction& action : actions) {
        if (const auto* send = std::get_if<ClipboardSyncAction::Send>(&action.value)) {
            messages.push_back(send->message);
        }
    }
    return messages;
}

} // namespace druvel::clipboard::test
