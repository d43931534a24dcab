#pragma once

// A benchmark's judgement of its own figures: each target is printed with
// "met" or "MISSED", each wait that ran out is counted, and the exit status
// says whether all held, so a run that missed is not read as a pass.

#include <cstdio>

namespace benchverdict {

struct Tally {
    int missed = 0;
    int waitsRanOut = 0;
};

inline Tally& tally() {
    static Tally t;
    return t;
}

// "met" or "MISSED", counting a miss.
inline const char* judge(bool met) {
    if (!met) ++tally().missed;
    return met ? "met" : "MISSED";
}

// Counts a wait that ran out (each one fails the run).
inline void waitRanOut(int count = 1) {
    tally().waitsRanOut += count;
}

// Prints the summary line; 0 only when every target held and no wait ran out.
inline int exitStatus() {
    const Tally& t = tally();
    std::printf("verdict: %d target(s) missed, %d wait(s) ran out: %s\n", t.missed, t.waitsRanOut,
                t.missed == 0 && t.waitsRanOut == 0 ? "all met" : "MISSED");
    return t.missed == 0 && t.waitsRanOut == 0 ? 0 : 1;
}

}  // namespace benchverdict
