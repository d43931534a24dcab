#pragma once

// Movies of given pictures in a recordings folder, high and small, as the
// recorder's writers leave them.

#include <QImage>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "recorder/MultiMovieWriter.h"

namespace recordingstest {

// `movie` names the writer's folder: one per movie of a recordings folder.
inline void record(const std::filesystem::path& recordings, const std::vector<std::int64_t>& times, int width,
                   int height, const std::function<QImage(int)>& picture, const std::string& movie = "rec") {
    mnemix::Frame frame;
    frame.config = {width, height, "sRGB"};
    frame.cgImage = picture(0);
    frame.absoluteTime = mnemix::CMTime::make(times.front(), 600);
    mnemix::MultiMovieWriter writer(recordings / movie, frame,
                                    {{width, height, "high"}, {width / 4, height / 4, "small"}});
    for (std::size_t i = 0; i < times.size(); ++i) {
        frame.cgImage = picture(static_cast<int>(i));
        frame.absoluteTime = mnemix::CMTime::make(times[i], 600);
        writer.write(frame);
    }
    writer.close([] {});
}

}  // namespace recordingstest
