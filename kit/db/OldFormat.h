#pragma once

#include <QUrl>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/Data.h"
#include "common/MediaTime.h"
#include "db/FrameIndexFile.h"
#include "db/MovieFile.h"

namespace mnemix {

// One recording in the older folder layout: its folder, its summary, its
// movie files and its frame index.
//
// The folder holds the summary "fileInfo.json", the frame index
// "framePts2Pos.idx" and the movie files the summary names, keyed by frame
// size ("1920x1080").
class OldFormat {
public:
    // The recording's summary. Keyed form, keys in field order: "fileName"
    // (only when set), "framesWritten", "firstFrameCMTime" and
    // "lastFrameCMTime" ({"value", "timescale"}), "movieFiles", "dataPoints".
    struct FileInfo {
        std::optional<std::string> fileName;
        std::int32_t framesWritten = 0;
        CMTime firstFrameCMTime;
        CMTime lastFrameCMTime;
        std::map<std::string, std::string> movieFiles;
        std::string dataPoints;

        bool operator==(const FileInfo&) const = default;

        nlohmann::ordered_json encoded() const;
        Data data() const;  // the compact JSON text of encoded()
        // Throws nlohmann's out_of_range for a missing key and type_error
        // (or out_of_range for an integer too wide) for a wrong type; other
        // keys are ignored.
        static FileInfo decoded(const nlohmann::json& j);
        static FileInfo fromData(std::span<const std::uint8_t> data);
    };

    static constexpr const char* summaryFileName = "fileInfo.json";
    static constexpr const char* frameIndexFileName = "framePts2Pos.idx";

    // Reads the summary in the folder and lists the movie files it names
    // whose key is a frame size. Throws FileReadError or the decoder's error.
    explicit OldFormat(QUrl url);

    const QUrl url;
    const FileInfo fileInfo;
    const std::vector<MovieFile> movieFiles;

    // Worked out on first use, then kept. Not for concurrent first use.
    const QUrl& framePts2PosUrl();
    // The movie file of the fewest pixels; none without movie files.
    const std::optional<QUrl>& smallestUrl();
    // The movie file of the most pixels; an empty URL without movie files.
    const QUrl& highestUrl();

    // The frame index. Throws FileReadError or FrameIndexFileError.
    FrameIndexFile frameIndex();

private:
    std::optional<QUrl> framePts2PosUrl_;
    std::optional<std::optional<QUrl>> smallestUrl_;
    std::optional<QUrl> highestUrl_;
};

}  // namespace mnemix
