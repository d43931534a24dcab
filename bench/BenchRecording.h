#pragma once

// What the timeline benchmarks share: a recording of the last ten minutes as
// the recorder writes it, and the figures they print.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/Date.h"
#include "recorder/MovieWriter.h"
#include "recorder/MultiMovieWriter.h"
#include "recorder/tests/MovieTestSupport.h"

namespace benchrecording {

// `frameCount` frames of width x height, one every 2 s up to a second ago,
// in the renditions given, in the folder "rec" under `root` (flushed every
// 30 frames, like the recorder's chunks; the frames from midnight on in
// "rec2"). Returns `root`, the recordings folder.
inline std::string recordLastTenMinutes(const std::filesystem::path& root, int frameCount, int width,
                                        int height,
                                        const std::vector<mnemix::MovieWriter::Config>& renditions) {
    const auto folder = root / "rec";
    std::filesystem::create_directories(root);
    const std::int64_t last =
        static_cast<std::int64_t>(mnemix::Date::now().timeIntervalSince1970() * 600) - 600;
    const std::int64_t first = last - std::int64_t{frameCount - 1} * 1200;
    auto frame = [&](int i) {
        mnemix::Frame f = movietest::makeFrame(width, height, i, first);
        f.absoluteTime = mnemix::CMTime::make(first + std::int64_t{i} * 1200, 600);
        return f;
    };
    // As the recorder does, a new day starts a recording of its own (a
    // writer takes only frames of its day): a run in the first minutes after
    // midnight gets two.
    std::unique_ptr<mnemix::MultiMovieWriter> writer;
    std::string day;
    int recordings = 0;
    for (int i = 0; i < frameCount; ++i) {
        const mnemix::Frame f = frame(i);
        if (!writer || f.frameKey() != day) {
            if (writer) writer->close([] {});
            day = f.frameKey();
            const auto at = recordings++ == 0 ? folder : root / ("rec" + std::to_string(recordings));
            writer = std::make_unique<mnemix::MultiMovieWriter>(at, f, renditions);
        }
        writer->write(f);
        if (i % 30 == 29) writer->flush([](const auto&) {});
    }
    writer->close([] {});
    return root.string();
}

// The middle value; -1 for none.
inline double median(std::vector<double> values) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace benchrecording
