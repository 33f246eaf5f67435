#pragma once

// The system pasteboard on X11: the CLIPBOARD selection, on an X connection and a thread of its
// own.
//
// - Change count: one step for every XFixes selection notification of CLIPBOARD (a new owner, the
//   owner's window destroyed or its client gone), ours included. Reading it makes a round trip, so
//   every change the server made before the call is counted.
// - Reading: TARGETS through the mapping of PasteboardTypeMapping, then one conversion per type
//   read, large ones through INCR. A conversion the owner leaves unanswered for 3 seconds (or an
//   INCR transfer that stalls that long) reads as nothing; so does one over 256 MiB, one not done
//   within 30 seconds, and one that after its first 3 seconds has brought less than 256 KiB a
//   second: an owner feeding a byte now and then cannot hold the thread.
// - Writing: takes ownership with a server timestamp and returns once the server has announced
//   that ownership, so the change count read right after is the one of this write. Until another
//   client takes the selection, the thread answers requests for TARGETS, TIMESTAMP, MULTIPLE and
//   every target of the item; data over 256 KiB goes out through INCR. Ownership lost (or a new
//   item written): new requests are refused.
// - Lazily provided data is made on first request and kept, but never on the selection thread: a
//   converter thread makes one conversion at a time, and the request waits (deferred, its answer
//   sent when the data is made) while the thread goes on serving everything else. A conversion
//   not done within conversionTimeLimit is stopped and its requests refused; it is not tried
//   again for that item.
// While this process owns the selection, reads are answered from the written item directly (a
// provided type not made yet: the caller waits for the converter, within the same limit).

#include "app/clipboard/PasteboardApi.h"

#include <memory>
#include <string>

namespace druvel::appclipboard {

class X11SelectionPasteboardApi final : public PasteboardApi {
public:
    // Connects to `displayName` ("" means $DISPLAY) and starts the thread; throws input::X11Error
    // when the display cannot be opened or has no XFixes.
    explicit X11SelectionPasteboardApi(const std::string& displayName);
    ~X11SelectionPasteboardApi() override;

    X11SelectionPasteboardApi(const X11SelectionPasteboardApi&) = delete;
    X11SelectionPasteboardApi& operator=(const X11SelectionPasteboardApi&) = delete;

    std::int64_t changeCount() override;
    std::optional<std::vector<std::string>> types() override;
    std::optional<Bytes> dataForType(const std::string& type) override;
    std::optional<std::string> stringForType(const std::string& type) override;
    std::int64_t clearContents() override;
    bool writeItem(PasteboardItem item) override;

    class Worker;

private:
    std::unique_ptr<Worker> worker_;
};

} // namespace druvel::appclipboard
