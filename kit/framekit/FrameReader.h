#pragma once

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/DispatchQueue.h"
#include "framekit/FrameReaderResult.h"
#include "framekit/RecorderCommunicable.h"

namespace mnemix {

class LocalHLSServer;
class Storage;
class StorageLocationManager;
namespace offline {
class MovieOfflineManager;
}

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
// It follows the movie offline manager of the storage session that is
// active when it is made: the manager's storage is where the local HLS
// server's requests for files gone from the disk are fetched from, and its
// conversions switch the folders' movies to their playlists. Without a
// manager those fetches fail and only what is on the disk plays.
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
    // stores into, on a worker; then, on the main thread, reloads and calls
    // `done`.
    void fetchPackedFiles(std::shared_ptr<Storage> destination, std::function<void()> done = {});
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

    // The manager whose storage the cloud fetches read; none until one of
    // this folder is set, and once set never none again.
    std::shared_ptr<offline::MovieOfflineManager> movieOfflineManager() const;
    // Takes a manager of this recordings folder (its path compared after
    // resolving links); none and another folder's are refused with a
    // line on standard output. When the folder misses packed files the
    // clean-up removed, they are fetched through the manager's storage.
    void setMovieOfflineManager(std::shared_ptr<offline::MovieOfflineManager> manager);
    // Takes the keys and destinations `locations` keeps (the session's, at
    // every change of its manager): a key packed for another destination
    // opens with them, and a file gone from the disk is fetched from a
    // destination that holds a copy (the one its offline header names, then
    // those of its "heldAt") when the manager's storage cannot give it.
    void keepDestinationsOf(StorageLocationManager& locations);

    // A file of the folder (`path`) became available from the destination:
    // on the main thread, players are told to look again, so one that
    // could not load it picks up. The manager's uploads send it.
    void nowOnline(const std::string& path);

    const std::string& currentBracket() const { return currentBracket_; }
    bool inGetFramesSinceCall() const { return inGetFramesSinceCall_; }

    // The event of one cloud fetch: `started`, then `done` with the bytes
    // delivered (0 when no marker names the file) or `error` with the
    // failure's text.
    struct CloudStatus {
        enum class Kind { started, done, error };
        Kind kind = Kind::started;
        std::int64_t size = 0;
        std::string error;
    };
    using LoadFromCloudCallback = std::function<void(const std::string& path, const CloudStatus& status)>;
    // Told of every cloud fetch, on the server's threads; replacing it while
    // fetches run is safe. Initially it does nothing.
    LoadFromCloudCallback loadFromCloudCallback() const;
    void setLoadFromCloudCallback(LoadFromCloudCallback callback);

    // What the HLS server's threads read: they hold it only for one fetch,
    // and find it gone once the reader is.
    struct CloudAccess;

    static constexpr char deletedFramesFileName[] = "deleted-frames.pts";
    static constexpr char maxDayCountKey[] = "maxMnemixDayCount";
    static constexpr int maintenanceIntervalSeconds = 60;

signals:
    // The list was rebuilt or shortened, or the movies behind it changed.
    void framesDidChange();
    // Frames were added or the list was rebuilt.
    void framesCountDidChange();
    // After `movieOfflineManager` changed.
    void movieOfflineManagerChanged();

private:
    // Merges a recorder answer; true when it held frames.
    bool merge(const std::vector<std::uint32_t>& fileNumbers, const std::vector<std::int64_t>& times,
               const std::map<std::uint32_t, std::string>& paths);
    void removeOldestBrackets(int limit);
    void followManager(offline::MovieOfflineManager& manager);

    const std::string baseURL_;
    const bool pruneOldRecordings_;
    std::shared_ptr<RecorderCommunicable> recorderCommunicator_;
    FrameReaderResult currentResult_;
    std::string currentBracket_;
    std::unique_ptr<QTimer> timer_;
    bool inGetFramesSinceCall_ = false;
    std::shared_ptr<CloudAccess> cloud_;
    // Serves the folder to players while the reader lives.
    std::shared_ptr<LocalHLSServer> hlsServer_;
    std::vector<QMetaObject::Connection> managerSubscriptions_;
    // Packed files come back here, off the main thread; declared last, so a
    // fetch in flight ends before the rest goes.
    DispatchQueue packedFetches_{"ai.t52.frameReader.packedFiles"};
};

}  // namespace mnemix
