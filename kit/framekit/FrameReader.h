#pragma once

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framekit/FrameReaderResult.h"
#include "framekit/RecorderCommunicable.h"

namespace mnemix {

class Storage;

// The playback side's picture of one recordings folder: every recorded frame
// time with the timestamp files holding it, kept current while the recorder
// writes. Reads the folder at start and on demand, asks the recorder for the
// frames since the last known one, keeps the user's deletions in
// "deleted-frames.pts" and, in the app's own reader only, prunes the oldest
// days when "maxMnemixDayCount" is set.
//
// Lives on the main thread: every operation is called there, recorder
// answers are handed to it, and the events are sent there.
//
// Not built here (other subsystems): following the cloud session's movie
// offline manager and the cloud fetches of the HLS server. Without them no
// manager is ever set, as when no cloud session is active: the local HLS
// server it starts serves what is on the disk and finds nothing in the
// cloud.
class FrameReader : public QObject {
    Q_OBJECT

public:
    // `baseURL` is the recordings folder's path. `pruneOldRecordings` makes
    // this the reader that deletes the oldest days: only the app's
    // process-wide reader may, never one that merely views a folder.
    FrameReader(std::string baseURL, std::shared_ptr<RecorderCommunicable> recorderCommunicator,
                bool loadOnInit, bool pruneOldRecordings = false, QObject* parent = nullptr);
    ~FrameReader() override;
    FrameReader(const FrameReader&) = delete;
    FrameReader& operator=(const FrameReader&) = delete;

    const std::string& baseURL() const { return baseURL_; }
    const FrameReaderResult& currentResult() const { return currentResult_; }
    void setCurrentResult(FrameReaderResult result) { currentResult_ = std::move(result); }

    // Asks the recorder for the frames written since the last known frame
    // and merges them; `onCompletion` runs on the main queue when the update
    // is over, also when nothing was asked. One request at a time: a call
    // while one is in flight completes at once and asks nothing.
    void updateFromRecorder(bool flush, bool screenShot, std::function<void()> onCompletion);

    // Removes the frame from the list and records it in "deleted-frames.pts"
    // (once per frame).
    void deleteFrame(std::int64_t frame);

    // Rebuilds the list from the folder.
    void reload();
    // Brings the folder's packed side files (frame times, small movies, chunk
    // lists, mouse paths) back from the destination its offline manager
    // stores into, waits for them, then reloads.
    void fetchPackedFiles(const std::shared_ptr<Storage>& destination);
    // The destination's sub-folders that hold those packs.
    static const std::vector<std::string>& packedFilePrefixes();
    // Reads the folder into the current result.
    void load();
    // The folder's "frames.pts" and those of its direct sub-folders, in name
    // order, without folders marked "unreadable".
    std::vector<std::shared_ptr<PtsFile>> loadPts() const;
    // Once per bracket (day): with a day limit set, removes the oldest
    // days' recording folders and reloads.
    void maintenance();

    const std::string& currentBracket() const { return currentBracket_; }
    bool inGetFramesSinceCall() const { return inGetFramesSinceCall_; }

    static constexpr char deletedFramesFileName[] = "deleted-frames.pts";
    static constexpr char maxDayCountKey[] = "maxMnemixDayCount";
    static constexpr int maintenanceIntervalSeconds = 60;

signals:
    // The list was rebuilt or shortened, or the movies behind it changed.
    void framesDidChange();
    // Frames were added or the list was rebuilt.
    void framesCountDidChange();

private:
    // Merges a recorder answer; true when it held frames.
    bool merge(const std::vector<std::uint32_t>& fileNumbers, const std::vector<std::int64_t>& times,
               const std::map<std::uint32_t, std::string>& paths);
    void removeOldestBrackets(int limit);

    const std::string baseURL_;
    const bool pruneOldRecordings_;
    std::shared_ptr<RecorderCommunicable> recorderCommunicator_;
    FrameReaderResult currentResult_;
    std::string currentBracket_;
    std::unique_ptr<QTimer> timer_;
    bool inGetFramesSinceCall_ = false;
};

}  // namespace mnemix
