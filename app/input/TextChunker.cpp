#include "app/input/TextChunker.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <memory>
#include <stdexcept>

namespace druvel::input::TextChunker {

namespace {

class Builder {
public:
    explicit Builder(std::size_t maxUnits) : maxUnits_(maxUnits) {}

    void flush() {
        if (!chunk_.empty()) {
            result_.push_back(Unicode{std::move(chunk_)});
            chunk_.clear();
        }
    }
    void returnKey() {
        flush();
        result_.push_back(ReturnKey{});
    }
    // Appends units that must stay together, starting a new chunk when they do not fit.
    void append(const char16_t* units, std::size_t count) {
        if (!chunk_.empty() && chunk_.size() + count > maxUnits_) {
            flush();
        }
        chunk_.append(units, count);
    }
    std::vector<Segment> take() {
        flush();
        return std::move(result_);
    }

private:
    std::size_t maxUnits_;
    std::u16string chunk_;
    std::vector<Segment> result_;
};

bool isLineBreak(const char16_t* units, std::size_t count) {
    if (count == 1) {
        return units[0] == u'\n' || units[0] == u'\r';
    }
    return count == 2 && units[0] == u'\r' && units[1] == u'\n';
}

} // namespace

std::vector<Segment> segments(std::string_view text, std::size_t maxUnits) {
    if (maxUnits < 2) {
        throw std::invalid_argument("text chunks must hold at least 2 UTF-16 units");
    }
    if (text.empty()) {
        return {};
    }
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) {
        throw std::length_error("text too long to segment");
    }
    const icu::UnicodeString utf16 =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !characters) {
        throw std::runtime_error("the grapheme cluster rules cannot be loaded");
    }
    characters->setText(utf16);

    const char16_t* units = utf16.getBuffer();
    Builder builder(maxUnits);
    std::int32_t start = characters->first();
    for (std::int32_t end = characters->next(); end != icu::BreakIterator::DONE;
         start = end, end = characters->next()) {
        const char16_t* cluster = units + start;
        const auto count = static_cast<std::size_t>(end - start);
        if (isLineBreak(cluster, count)) {
            builder.returnKey();
        } else if (count <= maxUnits) {
            builder.append(cluster, count);
        } else {
            builder.flush();
            for (std::int32_t at = start; at < end;) {
                const std::int32_t scalarStart = at;
                UChar32 scalar = 0;
                U16_NEXT(units, at, end, scalar);
                (void)scalar;
                builder.append(units + scalarStart, static_cast<std::size_t>(at - scalarStart));
            }
            builder.flush();
        }
    }
    return builder.take();
}

} // namespace druvel::input::TextChunker
