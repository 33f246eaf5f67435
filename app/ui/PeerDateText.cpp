#include "app/ui/PeerDateText.h"

#include <unicode/udat.h>
#include <unicode/ureldatefmt.h>
#include <unicode/ustring.h>

#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace druvel::ui {

std::string interfaceLocaleName(std::string_view posixLocale) {
    std::string_view name = posixLocale;
    if (const auto at = name.find('@'); at != std::string_view::npos) {
        name = name.substr(0, at);
    }
    if (const auto dot = name.find('.'); dot != std::string_view::npos) {
        name = name.substr(0, dot);
    }
    if (name.empty() || name == "C" || name == "POSIX") {
        return "zh_TW";
    }
    return std::string(name);
}

std::string systemInterfaceLocaleName() {
    for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') {
            return interfaceLocaleName(value);
        }
    }
    return interfaceLocaleName("");
}

RelativeDateAmount relativeDateAmount(platform::Date date, platform::Date now) {
    using Unit = RelativeDateAmount::Unit;
    const double seconds = date.sinceReferenceDate - now.sinceReferenceDate;
    if (!std::isfinite(seconds)) {
        return {Unit::second, 0};
    }
    const double magnitude = std::fabs(seconds);
    struct Step {
        Unit unit;
        double length;
    };
    static constexpr Step steps[] = {
        {Unit::year, 365 * 86400.0}, {Unit::month, 30 * 86400.0}, {Unit::week, 7 * 86400.0},
        {Unit::day, 86400.0},        {Unit::hour, 3600.0},         {Unit::minute, 60.0},
    };
    for (const auto& step : steps) {
        if (magnitude >= step.length) {
            return {step.unit, std::copysign(std::floor(magnitude / step.length), seconds)};
        }
    }
    return {Unit::second, std::copysign(std::floor(magnitude), seconds)};
}

namespace {

std::string toUtf8(const std::vector<UChar>& text, int32_t length) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t needed = 0;
    u_strToUTF8(nullptr, 0, &needed, text.data(), length, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
        return {};
    }
    std::string out(static_cast<std::size_t>(needed), '\0');
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), needed, nullptr, text.data(), length, &status);
    return U_FAILURE(status) ? std::string{} : out;
}

// Runs an ICU formatting call into a buffer that grows once when the first one is too small.
template <typename Call>
std::string formatWith(Call call) {
    std::vector<UChar> buffer(128);
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = call(buffer.data(), static_cast<int32_t>(buffer.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        buffer.resize(static_cast<std::size_t>(length) + 1);
        status = U_ZERO_ERROR;
        length = call(buffer.data(), static_cast<int32_t>(buffer.size()), &status);
    }
    if (U_FAILURE(status)) {
        return {};
    }
    return toUtf8(buffer, length);
}

URelativeDateTimeUnit icuUnit(RelativeDateAmount::Unit unit) {
    switch (unit) {
    case RelativeDateAmount::Unit::second: return UDAT_REL_UNIT_SECOND;
    case RelativeDateAmount::Unit::minute: return UDAT_REL_UNIT_MINUTE;
    case RelativeDateAmount::Unit::hour: return UDAT_REL_UNIT_HOUR;
    case RelativeDateAmount::Unit::day: return UDAT_REL_UNIT_DAY;
    case RelativeDateAmount::Unit::week: return UDAT_REL_UNIT_WEEK;
    case RelativeDateAmount::Unit::month: return UDAT_REL_UNIT_MONTH;
    case RelativeDateAmount::Unit::year: return UDAT_REL_UNIT_YEAR;
    }
    return UDAT_REL_UNIT_SECOND;
}

} // namespace

struct IcuPeerDateText::Formatters {
    UDateFormat* absolute = nullptr;
    URelativeDateTimeFormatter* relative = nullptr;
    ~Formatters() {
        if (absolute != nullptr) {
            udat_close(absolute);
        }
        if (relative != nullptr) {
            ureldatefmt_close(relative);
        }
    }
};

IcuPeerDateText::IcuPeerDateText(std::string locale, std::optional<std::string> timeZone)
    : formatters_(std::make_unique<Formatters>()) {
    std::vector<UChar> zone;
    if (timeZone) {
        zone.resize(timeZone->size() + 1);
        int32_t length = 0;
        UErrorCode status = U_ZERO_ERROR;
        u_strFromUTF8(zone.data(), static_cast<int32_t>(zone.size()), &length, timeZone->data(),
                      static_cast<int32_t>(timeZone->size()), &status);
        if (U_FAILURE(status)) {
            throw std::invalid_argument("time zone name is not valid UTF-8");
        }
        zone.resize(static_cast<std::size_t>(length));
    }
    UErrorCode status = U_ZERO_ERROR;
    formatters_->absolute =
        udat_open(UDAT_SHORT, UDAT_MEDIUM, locale.c_str(), timeZone ? zone.data() : nullptr,
                  timeZone ? static_cast<int32_t>(zone.size()) : -1, nullptr, -1, &status);
    if (U_FAILURE(status)) {
        throw std::runtime_error(std::string("cannot open the date format: ") + u_errorName(status));
    }
    status = U_ZERO_ERROR;
    formatters_->relative = ureldatefmt_open(locale.c_str(), nullptr, UDAT_STYLE_LONG,
                                             UDISPCTX_CAPITALIZATION_NONE, &status);
    if (U_FAILURE(status)) {
        throw std::runtime_error(std::string("cannot open the relative date format: ") +
                                 u_errorName(status));
    }
}

IcuPeerDateText::~IcuPeerDateText() = default;

std::string IcuPeerDateText::absolute(platform::Date date) const {
    const UDate milliseconds = date.unixSeconds() * 1000.0;
    return formatWith([&](UChar* out, int32_t capacity, UErrorCode* status) {
        return udat_format(formatters_->absolute, milliseconds, out, capacity, nullptr, status);
    });
}

std::string IcuPeerDateText::relative(platform::Date date, platform::Date now) const {
    const RelativeDateAmount amount = relativeDateAmount(date, now);
    return formatWith([&](UChar* out, int32_t capacity, UErrorCode* status) {
        return ureldatefmt_format(formatters_->relative, amount.count, icuUnit(amount.unit), out,
                                  capacity, status);
    });
}

} // namespace druvel::ui
