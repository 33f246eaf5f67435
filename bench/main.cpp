// Runs every benchmark, then prints one table: each of the transport's measurements next to the raw
// baseline measured in the same run (libsodium, loopback UDP, X25519) and the ratio of the two. The
// ratio is what to watch; absolute numbers depend on the machine.

#include "bench/BenchSupport.h"
#include "platform/Sodium.h"

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <string>

namespace druvel::bench {

std::vector<Comparison>& comparisons() {
    static std::vector<Comparison> list;
    return list;
}

bool addComparison(Comparison comparison) {
    comparisons().push_back(std::move(comparison));
    return true;
}

Bytes randomKey() {
    platform::ensureSodium();
    Bytes key(32);
    randombytes_buf(key.data(), key.size());
    return key;
}

namespace {

// A counter by which an iteration's time is divided (the raw UDP baseline sends batches).
constexpr const char* itemsPerOp = "items_per_op";

// Keeps each run's time per iteration (ns) and its counters, and lets the console reporter print as usual.
class TableReporter final : public benchmark::ConsoleReporter {
public:
    struct Result {
        double nanoseconds = 0;
        std::map<std::string, double> counters;
    };

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) {
                continue;
            }
            Result result;
            const double iterations = static_cast<double>(run.iterations);
            const double seconds = run.real_accumulated_time;
            result.nanoseconds = iterations > 0 ? seconds * 1e9 / iterations : 0;
            for (const auto& [name, counter] : run.counters) {
                if (name == itemsPerOp) {
                    result.nanoseconds /= counter.value; // an iteration that handles a batch
                } else {
                    result.counters[name] = counter.value;
                }
            }
            results[run.run_name.function_name] = result;
        }
    }

    std::map<std::string, Result> results;
};

std::string formatTime(double nanoseconds) {
    char text[32];
    if (nanoseconds >= 1e6) {
        std::snprintf(text, sizeof text, "%.2f ms", nanoseconds / 1e6);
    } else if (nanoseconds >= 1e3) {
        std::snprintf(text, sizeof text, "%.2f us", nanoseconds / 1e3);
    } else {
        std::snprintf(text, sizeof text, "%.0f ns", nanoseconds);
    }
    return text;
}

void printTable(const TableReporter& reporter) {
    std::printf("\n%-44s %12s   %-34s %12s %7s  %s\n", "measured", "per op", "baseline (x count)", "per op", "ratio",
                "notes");
    for (const Comparison& c : comparisons()) {
        const auto measured = reporter.results.find(c.measured);
        const auto baseline = reporter.results.find(c.baseline);
        if (measured == reporter.results.end() || baseline == reporter.results.end()) {
            continue;
        }
        const double base = baseline->second.nanoseconds * c.baselineCount;
        std::string baselineName = c.baseline;
        if (c.baselineCount != 1) {
            char count[32];
            std::snprintf(count, sizeof count, " x %g", c.baselineCount);
            baselineName += count;
        }
        std::string notes = c.note;
        for (const auto& [name, value] : measured->second.counters) {
            char text[64];
            std::snprintf(text, sizeof text, "%s%s=%.4g", notes.empty() ? "" : " ", name.c_str(), value);
            notes += text;
        }
        std::printf("%-44s %12s   %-34s %12s %7.2f  %s\n", c.measured.c_str(),
                    formatTime(measured->second.nanoseconds).c_str(), baselineName.c_str(), formatTime(base).c_str(),
                    base > 0 ? measured->second.nanoseconds / base : 0.0, notes.c_str());
    }
}

} // namespace
} // namespace druvel::bench

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    // The usual per-benchmark lines go to the error stream; the table alone to the output.
    druvel::bench::TableReporter reporter;
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    druvel::bench::printTable(reporter);
    benchmark::Shutdown();
    return 0;
}
