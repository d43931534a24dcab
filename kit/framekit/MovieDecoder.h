#pragma once

#include <QImage>
#include <QSize>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace mnemix {

class MovieDecoderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Decodes single frames of one movie file (or an "http" playlist address,
// through FFmpeg's HLS demuxer) by exact position. Not thread-safe: one
// owner thread at a time.
class MovieDecoder {
public:
    explicit MovieDecoder(std::string path);
    ~MovieDecoder();
    MovieDecoder(const MovieDecoder&) = delete;
    MovieDecoder& operator=(const MovieDecoder&) = delete;

    // Opens the movie, or reopens it; throws MovieDecoderError.
    void open();
    bool isOpen() const;
    const std::string& path() const { return path_; }
    QSize size() const;

    // The picture of exactly the frame at `pos` (timescale 600): back to the
    // key frame at or before it, then decoded forward until the frame's time
    // equals `pos`. A file that changed since it was opened is reopened first
    // (movies grow while recording). None when the movie has no such frame.
    std::optional<QImage> frameAt(std::int64_t pos);

    // The picture shown at `pos`: the last frame at or before it, with that
    // frame's own position. None before the first frame and past the last.
    struct CoveringFrame {
        QImage image;
        std::int64_t pos = 0;
    };
    std::optional<CoveringFrame> frameCovering(std::int64_t pos);

    // The picture of the movie's last frame, read from the file as it is
    // now (the movie is opened anew, so a movie being written shows what
    // has been flushed so far). None for an empty or unreadable movie.
    std::optional<QImage> lastFrame();

    // Reopens when the file's modification time changed; false otherwise
    // (and always for playlist addresses).
    bool reopenIfModified();

    // Keeps the frames frameAt decodes on its way to the asked one, up to
    // `bytes` of pictures (none by default; 0 drops them), the ones nearest
    // the last request first. A request for a kept frame, stepping back
    // included, is answered without decoding. Dropping them makes a new
    // decoder, whose frame pool lets their memory go; throws
    // MovieDecoderError when it does not open.
    void keepDecodedFrames(std::size_t bytes);
    // For a backward drag: while the kept frames that reach back from the
    // kept frame `pos` frame by frame hold less than half the budget,
    // decodes the frames before them (from their key frame, the group
    // before) without making pictures, and keeps those nearest before
    // `pos`, letting go of the frames after it first. `stop` is asked
    // with the frames decoded so far after each frame and before each
    // packet the decoder takes; a call stopped early goes on where it stopped
    // when asked again, as a request for a later frame of that group
    // does. Returns the frames decoded (also lastDecodeCount).
    int decodeAhead(std::int64_t pos, const std::function<bool(int decoded)>& stop);
    // Frames the last frameAt or decodeAhead decoded: 0 when a kept frame
    // answered it.
    int lastDecodeCount() const { return lastDecodeCount_; }
    // The positions of the kept frames, in order.
    std::vector<std::int64_t> keptPositions() const;

private:
    struct State;
    // A decodeAhead's run: kept nearest before `anchor`, until `stop`.
    struct Ahead {
        std::int64_t anchor;
        const std::function<bool(int)>& stop;
    };
    // With `covering`, a frame past the target answers with the one before
    // it; `found` gets the answering frame's position. With `ahead`, the
    // frames up to the target are kept and no picture is made.
    std::optional<QImage> decodeTo(std::int64_t target, bool seek, bool covering = false,
                                   std::int64_t* found = nullptr, const Ahead* ahead = nullptr);
    // One run of decodeTo, seeking to `seekAt` first when it is given;
    // `missed` tells whether the seek's first frame lay past the target.
    std::optional<QImage> decodeOnce(std::int64_t target, std::optional<std::int64_t> seekAt, bool covering,
                                     std::int64_t* found, bool& missed, const Ahead* ahead);
    bool seekNeeded(std::int64_t pos) const;

    std::string path_;
    std::optional<std::filesystem::file_time_type> openedModification_;
    std::unique_ptr<State> state_;
    std::size_t keptBudget_ = 0;
    int lastDecodeCount_ = 0;
    // The frame frameAt answered last.
    std::optional<std::int64_t> lastAnswer_;
    // The target of a decodeAhead stopped before it.
    std::optional<std::int64_t> aheadStoppedBefore_;
};

// Whether the path is a playlist's address rather than a movie file.
bool isPlaylistAddress(const std::string& path);

}  // namespace mnemix
