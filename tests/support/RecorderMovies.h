#pragma once

#include <gtest/gtest.h>

#include <QStandardPaths>
#include <chrono>
#include <filesystem>
#include <string>

#include "moviechunks/HLSConversion.h"

namespace testsupport {

// A recording movie as the recorder writes it, made by the system's ffmpeg:
// H.264 without B-frames, 60 frames a second, frame k at 10·k in a 1/600
// time base. Fails the running test when ffmpeg does.
inline void makeRecorderMovie(const std::filesystem::path& path, int width, int height, int seconds) {
    const std::string ffmpeg = QStandardPaths::findExecutable("ffmpeg").toStdString();
    ASSERT_FALSE(ffmpeg.empty());
    const mnemix::hls::CmdResult made = mnemix::hls::runCmd(
        ffmpeg,
        {"-nostdin", "-v", "error", "-f", "lavfi", "-i",
         "testsrc=size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=60", "-t",
         std::to_string(seconds), "-c:v", "libx264", "-preset", "ultrafast", "-g", "50", "-bf", "0", "-pix_fmt",
         "yuv420p", "-video_track_timescale", "600", path.string()},
        std::chrono::seconds(120));
    ASSERT_EQ(made.rc, 0) << made.description();
}

}  // namespace testsupport
