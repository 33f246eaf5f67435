#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <cstring>
#include <functional>

namespace druvel::platform {

// A point in wall-clock time, stored as seconds (with fraction) since the reference date
// 2001-01-01 00:00:00 UTC. This is exactly the number that stored records and peers exchange, so a
// value read from JSON and written back is bit-for-bit the same.
struct Date {
    double sinceReferenceDate = 0.0;

    // Seconds from 1970-01-01 00:00:00 UTC (the Unix epoch) to the reference date.
    static constexpr double unixEpochOffset = 978307200.0;

    static constexpr Date fromUnixSeconds(double unixSeconds) noexcept {
        return Date{unixSeconds - unixEpochOffset};
    }

    constexpr double unixSeconds() const noexcept { return sinceReferenceDate + unixEpochOffset; }

    // The current time of the system's wall clock (which may jump when the user or NTP sets it).
    static Date now() noexcept {
        using namespace std::chrono;
        constexpr std::int64_t offsetNanoseconds = 978307200LL * 1'000'000'000LL;
        const std::int64_t nanoseconds =
            duration_cast<std::chrono::nanoseconds>(system_clock::now().time_since_epoch()).count() -
            offsetNanoseconds;
        // Whole seconds and the fraction separately, so the sum is rounded only once.
        const std::int64_t seconds = nanoseconds / 1'000'000'000LL;
        const std::int64_t fraction = nanoseconds % 1'000'000'000LL;
        return Date{static_cast<double>(seconds) + static_cast<double>(fraction) / 1e9};
    }

    bool operator==(const Date&) const = default;
    // Earlier dates order first; a NaN date is unordered.
    std::partial_ordering operator<=>(const Date&) const = default;
};

} // namespace druvel::platform

template <>
struct std::hash<druvel::platform::Date> {
    std::size_t operator()(const druvel::platform::Date& date) const noexcept {
        // 0.0 and -0.0 are equal, so they must hash alike.
        const double value = date.sinceReferenceDate == 0.0 ? 0.0 : date.sinceReferenceDate;
        std::uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        return std::hash<std::uint64_t>{}(bits);
    }
};
