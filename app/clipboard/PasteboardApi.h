#pragma once

// The narrow seam between the clipboard's reading and writing rules and the system's pasteboard.
// It speaks the pasteboard type names of the clipboard model ("public.utf8-plain-text",
// "public.png", ...); a backing maps them to its own formats (PasteboardTypeMapping for X11).
// Production backing: X11SelectionPasteboardApi (the CLIPBOARD selection). In-memory twin:
// InMemoryPasteboardApi.

#include "app/clipboard/ConversionBudget.h"
#include "platform/Bytes.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace druvel::appclipboard {

// The pasteboard type names the reading and writing rules use.
namespace PasteboardType {
inline constexpr const char* string = "public.utf8-plain-text";
inline constexpr const char* rtf = "public.rtf";
inline constexpr const char* html = "public.html";
inline constexpr const char* png = "public.png";
inline constexpr const char* tiff = "public.tiff";
inline constexpr const char* jpeg = "public.jpeg";
inline constexpr const char* fileURL = "public.file-url";
} // namespace PasteboardType

// Supplies the data of an item's lazily provided types when somebody asks for one. Called from
// whatever thread the backing chooses (never the one that answers other applications); must read
// only immutable state.
class PasteboardItemDataProvider {
public:
    virtual ~PasteboardItemDataProvider() = default;
    // The data for `type`, or none when it cannot be made or the budget is spent first (the
    // backing then gives up on it anyway).
    virtual std::optional<Bytes> provideData(const std::string& type, const ConversionBudget& budget) const = 0;
};

// One item to be written: data set now, in the order set, and types whose data a provider makes
// on demand.
class PasteboardItem {
public:
    // Sets the data of a type; false when the type already has data or a provider.
    bool setData(const std::string& type, Bytes data);
    // Sets a string (stored as its UTF-8 bytes); false as for setData.
    bool setString(const std::string& type, const std::string& text);
    // Registers one provider for these types; false when a provider is already registered, when a
    // type already has data or the list is empty.
    bool setDataProvider(std::shared_ptr<const PasteboardItemDataProvider> provider, std::vector<std::string> types);

    const std::vector<std::pair<std::string, Bytes>>& data() const { return data_; }
    const std::shared_ptr<const PasteboardItemDataProvider>& provider() const { return provider_; }
    const std::vector<std::string>& providedTypes() const { return providedTypes_; }
    // Every type of the item: the data types in order set, then the provided ones.
    std::vector<std::string> types() const;

private:
    bool hasType(const std::string& type) const;

    std::vector<std::pair<std::string, Bytes>> data_;
    std::shared_ptr<const PasteboardItemDataProvider> provider_;
    std::vector<std::string> providedTypes_;
};

// The system pasteboard. All operations may block on the system (a round trip to the owner of the
// selection); none throws.
class PasteboardApi {
public:
    virtual ~PasteboardApi() = default;

    // Grows whenever anybody (this process included) changes the pasteboard.
    virtual std::int64_t changeCount() = 0;
    // The type names on offer; none when nobody offers anything or the list cannot be had.
    virtual std::optional<std::vector<std::string>> types() = 0;
    // The data of one type; none when it is not offered or cannot be read.
    virtual std::optional<Bytes> dataForType(const std::string& type) = 0;
    // The data of one type read as text (ill-formed UTF-8 replaced by U+FFFD); none as dataForType.
    virtual std::optional<std::string> stringForType(const std::string& type) = 0;
    // Empties the pasteboard and takes ownership of it; returns the change count after.
    virtual std::int64_t clearContents() = 0;
    // Puts one item on the pasteboard; false when the system refused.
    virtual bool writeItem(PasteboardItem item) = 0;
};

} // namespace druvel::appclipboard
