#pragma once

// The time one image conversion may take, and a way for another thread to stop it early. The
// decoders and encoders look at it between rows (or bands of rows) and give up once it is spent.

#include <chrono>
#include <stop_token>

namespace druvel::appclipboard {

// How long one conversion (decoding and encoding together) may take before it is given up.
inline constexpr std::chrono::seconds conversionTimeLimit{10};

class ConversionBudget {
public:
    using Clock = std::chrono::steady_clock;

    // conversionTimeLimit from now, never stopped from outside.
    ConversionBudget() : deadline_(Clock::now() + conversionTimeLimit) {}
    ConversionBudget(Clock::time_point deadline, std::stop_token stop) : deadline_(deadline), stop_(std::move(stop)) {}

    // The deadline has passed or somebody asked the conversion to stop.
    bool spent() const { return stop_.stop_requested() || Clock::now() >= deadline_; }
    Clock::time_point deadline() const { return deadline_; }

private:
    Clock::time_point deadline_;
    std::stop_token stop_;
};

} // namespace druvel::appclipboard
