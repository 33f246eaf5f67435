#pragma once

#include "hostcore/PairingFailureReason.h"
#include "hostcore/PairingWindowSnapshot.h"
#include "protocol/DisplayInfo.h"

#include <cstdint>
#include <string>

namespace druvel::ui {

// The numbers, codes, countdowns and pairing outcomes several windows show. Pure functions; every
// number is written with "." as the decimal point whatever the process locale (Qt sets the C locale
// from the environment, and a German session must still read "12.3 ms").

// "name · 1280×720 px · 60 Hz" at scale 1, "name · 3024×1964 px · 縮放 2× · 120 Hz" at another
// scale (at most two decimals, trailing zeros dropped): the refresh rate rounded half away from zero.
std::string displaySummaryText(const protocol::DisplayInfo& display);

// Microseconds as milliseconds: one decimal below 100 ms (decided before rounding, so 99,999 µs
// reads "100.0 ms"), none from 100 ms on.
std::string millisecondsText(std::uint32_t microseconds);

// "2.5 Mbps" from 1,000,000 bit/s on, "12 kbps" from 1,000 on, "999 bps" below.
std::string bitrateText(std::uint32_t bitsPerSecond);

// The code modulo 1,000,000 as two groups of three digits with leading zeros: "000 042".
std::string pairingCodeText(std::uint32_t code);

// "m:ss" with whole minutes; anything below one second reads "0:00".
std::string countdownText(std::int64_t seconds);

std::string pairingFailureText(const hostcore::PairingFailureReason& reason);

// The status line under the code in the pairing window.
std::string pairingAttemptText(const hostcore::PairingWindowSnapshot& pairing);

} // namespace druvel::ui
