#pragma once

// The main of a Google Benchmark program that reports figures only: a row
// that ended in an error (a baseline that did not run, a wrong answer)
// fails the run, so its other figures are not read as a whole run.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <vector>

#include "BenchVerdict.h"

namespace benchverdict {

class ErrorCountingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.error_occurred)
                std::printf("set-up: %s (%s): %s\n", run.benchmark_name().c_str(), run.error_message.c_str(),
                            judge(false));
    }
};

// Runs the registered benchmarks through `reporter`, then `summary` (lines
// printed above the verdict), and gives the exit status: non-zero when a
// row ended in an error.
inline int runBenchmarks(int argc, char** argv, ErrorCountingReporter& reporter,
                         const std::function<void()>& summary = {}) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (summary) summary();
    benchmark::Shutdown();
    return exitStatus();
}

inline int runBenchmarks(int argc, char** argv) {
    ErrorCountingReporter reporter;
    return runBenchmarks(argc, argv, reporter);
}

}  // namespace benchverdict
