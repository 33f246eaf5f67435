#include "app/clipboard/PasteboardTypeMapping.h"

#include "app/clipboard/PasteboardApi.h"

#include <array>
#include <utility>

namespace druvel::appclipboard::PasteboardTypeMapping {

namespace {

struct Row {
    const char* type;
    std::vector<std::string> targets;
};

const std::vector<Row>& table() {
    static const std::vector<Row> rows = {
        {PasteboardType::string, {"UTF8_STRING", "text/plain;charset=utf-8"}},
        {PasteboardType::rtf, {"text/rtf", "application/rtf"}},
        {PasteboardType::html, {"text/html"}},
        {PasteboardType::png, {"image/png"}},
        {PasteboardType::tiff, {"image/tiff"}},
        {PasteboardType::jpeg, {"image/jpeg"}},
        {PasteboardType::fileURL, {"text/uri-list", "x-special/gnome-copied-files"}},
    };
    return rows;
}

} // namespace

std::vector<std::string> targetsForType(const std::string& type) {
    for (const auto& row : table()) {
        if (type == row.type) {
            return row.targets;
        }
    }
    return {type};
}

std::string typeForTarget(const std::string& target) {
    for (const auto& row : table()) {
        for (const auto& candidate : row.targets) {
            if (candidate == target) {
                return row.type;
            }
        }
    }
    return target;
}

} // namespace druvel::appclipboard::PasteboardTypeMapping
