#pragma once

#include "platform/Date.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace druvel::ui {

// How the paired-devices list writes its dates: the pairing date as an abbreviated date with a
// short time, and the last connection relative to the moment of drawing ("3 小時前", "昨天").
class PeerDateText {
public:
    virtual ~PeerDateText() = default;
    virtual std::string absolute(platform::Date date) const = 0;
    virtual std::string relative(platform::Date date, platform::Date now) const = 0;
};

// The locale the interface formats dates in, from a POSIX locale name ("de_DE.UTF-8@euro" gives
// "de_DE"). An empty name, "C" and "POSIX" give "zh_TW": the interface's texts are Traditional
// Chinese, and a machine without a configured locale should not show its dates in English.
std::string interfaceLocaleName(std::string_view posixLocale);

// The locale of the process's environment for dates: LC_ALL, then LC_TIME, then LANG (the first
// one that is set and not empty), through interfaceLocaleName.
std::string systemInterfaceLocaleName();

// The unit and signed count a relative date is written with: the largest unit of which at least one
// whole piece lies between the two dates (seconds, minutes, hours, days, weeks, months of 30 days,
// years of 365 days). Negative counts lie in the past.
struct RelativeDateAmount {
    enum class Unit { second, minute, hour, day, week, month, year };
    Unit unit = Unit::second;
    double count = 0;
    bool operator==(const RelativeDateAmount&) const = default;
};
RelativeDateAmount relativeDateAmount(platform::Date date, platform::Date now);

// Dates through ICU in the given locale and time zone (the system's zone when none is given).
// Relative dates use the named forms where the locale has them ("昨天" rather than "1 天前") and
// the wide unit names.
class IcuPeerDateText final : public PeerDateText {
public:
    explicit IcuPeerDateText(std::string locale = systemInterfaceLocaleName(),
                             std::optional<std::string> timeZone = std::nullopt);
    ~IcuPeerDateText() override;
    IcuPeerDateText(const IcuPeerDateText&) = delete;
    IcuPeerDateText& operator=(const IcuPeerDateText&) = delete;

    std::string absolute(platform::Date date) const override;
    std::string relative(platform::Date date, platform::Date now) const override;

private:
    struct Formatters;
    std::unique_ptr<Formatters> formatters_;
};

} // namespace druvel::ui
