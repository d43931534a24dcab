#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "calls/speaker-tile/GreenBoxCore.h"

// Finding the green-framed tile of the active speaker in a screenshot of a
// meeting window. Every method works on the green mask and gives the tile in
// image pixels, or none.
namespace mnemix::GreenBoxCore {

enum class Method {
    best,       // labelled components, scored: a strict pass, then a relaxed one
    border,     // the two strongest rows and columns of the mask
    component,  // flood-filled components, scored in one pass
    corner,     // top-left corners with long green runs right and down
};

const char* rawValue(Method method);
// Exactly the four raw values, case-sensitive.
std::optional<Method> methodFromRaw(std::string_view raw);

// Milliseconds of one `best` detection by stage: wall times, and the
// process's CPU time (user plus system) in the same stages.
struct DetectStats {
    double mask_ms = 0;
    double ccl_ms = 0;
    double score_ms = 0;
    double total_ms = 0;
    double cpu_mask_ms = 0;
    double cpu_ccl_ms = 0;
    double cpu_score_ms = 0;
};

// The tile by the given method; `opts.method` is not read.
std::optional<Box> detect(const RGBAImage& img, Method method, const Options& opts);

// The tile by `best`, with the timings of its stages (filled also when no
// tile is found).
std::pair<std::optional<Box>, DetectStats> detectWithStats(const RGBAImage& img, const Options& opts);

}  // namespace mnemix::GreenBoxCore
