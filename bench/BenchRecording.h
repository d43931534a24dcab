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
// "rec2"), its writer open until close(): append() writes the frames the
// recorder goes on with.
class LiveRecording {
public:
    LiveRecording(std::filesystem::path root, int frameCount, int width, int height,
                  std::vector<mnemix::MovieWriter::Config> renditions)
        : root_(std::move(root)), width_(width), height_(height), renditions_(std::move(renditions)) {
        std::filesystem::create_directories(root_);
        const std::int64_t last =
            static_cast<std::int64_t>(mnemix::Date::now().timeIntervalSince1970() * 600) - 600;
        first_ = last - std::int64_t{frameCount - 1} * 1200;
        for (int i = 0; i < frameCount; ++i) {
            write(i, first_ + std::int64_t{i} * 1200);
            if (i % 30 == 29) writer_->flush([](const auto&) {});
        }
        writer_->flush([](const auto&) {});
    }
    ~LiveRecording() { close(); }
    LiveRecording(const LiveRecording&) = delete;
    LiveRecording& operator=(const LiveRecording&) = delete;

    // The next frame, taken now, flushed as the recorder flushes before it
    // answers a request for new frames; its time. (The timeline shows no
    // frame of the future.)
    std::int64_t append() {
        const auto now = static_cast<std::int64_t>(mnemix::Date::now().timeIntervalSince1970() * 600);
        write(static_cast<int>(times_.size()), std::max(now, times_.back() + 1));
        writer_->flush([](const auto&) {});
        return times_.back();
    }
    void close() {
        if (writer_) writer_->close([] {});
        writer_.reset();
    }

    std::string recordings() const { return root_.string(); }
    // Every frame's time, oldest first.
    const std::vector<std::int64_t>& times() const { return times_; }
    // The timestamp file of the recording written now.
    std::string ptsPath() const { return (folder_ / "frames.pts").string(); }

private:
    void write(int i, std::int64_t time) {
        mnemix::Frame f = movietest::makeFrame(width_, height_, i, first_);
        f.absoluteTime = mnemix::CMTime::make(time, 600);
        // As the recorder does, a new day starts a recording of its own (a
        // writer takes only frames of its day): a run in the first minutes
        // after midnight gets two.
        if (!writer_ || f.frameKey() != day_) {
            if (writer_) writer_->close([] {});
            day_ = f.frameKey();
            folder_ = recordings_++ == 0 ? root_ / "rec" : root_ / ("rec" + std::to_string(recordings_));
            writer_ = std::make_unique<mnemix::MultiMovieWriter>(folder_, f, renditions_);
        }
        writer_->write(f);
        times_.push_back(f.absoluteTime.value);
    }

    std::filesystem::path root_;
    int width_;
    int height_;
    std::vector<mnemix::MovieWriter::Config> renditions_;
    std::int64_t first_ = 0;
    std::unique_ptr<mnemix::MultiMovieWriter> writer_;
    std::string day_;
    std::filesystem::path folder_;
    int recordings_ = 0;
    std::vector<std::int64_t> times_;
};

// The same, written and closed. Returns `root`, the recordings folder.
inline std::string recordLastTenMinutes(const std::filesystem::path& root, int frameCount, int width,
                                        int height,
                                        const std::vector<mnemix::MovieWriter::Config>& renditions) {
    return LiveRecording(root, frameCount, width, height, renditions).recordings();
}

// The middle value; -1 for none.
inline double median(std::vector<double> values) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace benchrecording
