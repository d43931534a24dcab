#include "framekit/FramesChecker.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <QUrl>
#include <QtGlobal>
#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>

#include "common/DispatchQueue.h"
#include "common/OperationQueue.h"
#include "common/TextHelpers.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

namespace mnemix {

namespace fs = std::filesystem;
using FramePts = FramePtsFile::FramePts;
using PosPts = FramePtsFile::PosPts;

std::atomic<FramesChecker::CheckingState> FramesChecker::checkingState_{
    FramesChecker::CheckingState::uninitialized};

namespace {

constexpr char framesPtsName[] = "frames.pts";
constexpr char framesPtsOrigName[] = "frames.pts.orig";
constexpr char checkedName[] = "checked";

struct InputCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

std::string avErrorText(int status) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(status, text, sizeof text);
    return text;
}

bool endsWith(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A folder given with a trailing separator still has a name to rename.
fs::path withoutTrailingSeparator(fs::path folder) {
    if (folder.has_filename() || !folder.has_parent_path() || folder == folder.root_path()) return folder;
    return folder.parent_path();
}

std::string urlText(const fs::path& folder) {
    return QUrl::fromLocalFile(QString::fromStdString(folder.string())).toString().toStdString();
}

std::vector<fs::path> listFolder(const fs::path& folder) {
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(folder)) entries.push_back(entry.path());
    // Names in order, so reports and written files do not depend on the file
    // system's listing order.
    std::sort(entries.begin(), entries.end());
    return entries;
}

struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// Creates the file empty (replacing one that exists) and writes the bytes in
// place. False when it cannot be opened; throws the errno of a failed write.
bool writeInPlace(const fs::path& path, const void* bytes, std::size_t size) {
    FileDescriptor file{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
    if (file.fd < 0) return false;
    const auto* next = static_cast<const char*>(bytes);
    while (size > 0) {
        const ssize_t written = ::write(file.fd, next, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            throw DomainError::posix(errno);
        }
        next += written;
        size -= static_cast<std::size_t>(written);
    }
    const int fd = file.fd;
    file.fd = -1;
    if (::close(fd) != 0) throw DomainError::posix(errno);
    return true;
}

std::vector<FramePts> prefix(const std::vector<PosPts>& frameList, std::size_t count) {
    std::vector<FramePts> frames;
    frames.reserve(count);
    for (std::size_t i = 0; i < count && i < frameList.size(); ++i) frames.push_back(frameList[i].pts);
    return frames;
}

// Whether a folder of the recordings root holds a recording at all: a frame
// list, movies (readable or marked) or playlists. Other folders ("Extras",
// the user's own) are none of the checker's business.
bool looksLikeRecording(const fs::path& folder) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name == framesPtsName || name == framesPtsOrigName || endsWith(name, ".mov") ||
            endsWith(name, ".mov-unreadable") || endsWith(name, ".m3u8"))
            return true;
    }
    return false;
}

// A folder a recorder made but put no frame in (it ended before its first
// flush, or the disk was full): nothing but the recorder's own files, and
// every movie and list empty.
bool holdsNoFrame(const fs::path& folder) {
    static const std::string emptyNames[] = {framesPtsName, framesPtsOrigName, "frames.log",
                                             "mouseLocations.dat"};
    static const std::string keptNames[] = {"encoderList", "recorder.pid", checkedName};
    std::error_code ec;
    bool sawMovie = false;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file(ec)) return false;
        const bool mustBeEmpty =
            endsWith(name, ".mov") || endsWith(name, ".mov-unreadable") ||
            std::find(std::begin(emptyNames), std::end(emptyNames), name) != std::end(emptyNames);
        if (mustBeEmpty) {
            sawMovie = sawMovie || name.find(".mov") != std::string::npos;
            if (fs::file_size(entry.path(), ec) != 0 || ec) return false;
            continue;
        }
        if (endsWith(name, ".compressorInfo")) continue;
        if (std::find(std::begin(keptNames), std::end(keptNames), name) == std::end(keptNames)) return false;
    }
    return !ec && sawMovie;
}

}  // namespace

FramesChecker::FramesChecker(std::optional<fs::path> rootUrl) : rootUrl_(std::move(rootUrl)) {}

bool FramesChecker::isCheckableFrame(std::int64_t size, std::int64_t duration600, bool discard,
                                     bool corrupt) {
    // Packets come one sample each from the demuxer. AV_PKT_FLAG_DISCARD is the
    // nearest libavformat has to a "DoNotDisplay" sample: decoded for
    // reference, never presented.
    return size > 0 && duration600 == 10 && !discard && !corrupt;
}

bool FramesChecker::isAccessFailure(int status) {
    static const int failures[] = {AVERROR(EIO),     AVERROR(EACCES),    AVERROR(EPERM),  AVERROR(ENOENT),
                                   AVERROR(ENOTDIR), AVERROR(EBUSY),     AVERROR(EAGAIN), AVERROR(EINTR),
                                   AVERROR(ENOMEM),  AVERROR(EMFILE),    AVERROR(ENFILE), AVERROR(ENXIO),
                                   AVERROR(ENODEV),  AVERROR(ETIMEDOUT), AVERROR(ESTALE), AVERROR(ELOOP),
                                   AVERROR(ENOLINK)};
    return std::find(std::begin(failures), std::end(failures), status) != std::end(failures);
}

std::vector<PosPts> FramesChecker::readFramesPts(const fs::path& folder) {
    const fs::path framesPts = folder / framesPtsName;
    std::error_code ec;
    const bool hasOrig = fs::exists(folder / framesPtsOrigName, ec);
    const auto values = FramePtsFile::read(framesPts, hasOrig ? framesPtsOrigName : framesPtsName);
    std::vector<PosPts> frameList;
    frameList.reserve(values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        frameList.push_back({static_cast<std::int64_t>(i) * 10, values[i]});
    return frameList;
}

std::variant<std::vector<FramePts>, FramesChecker::ReadMovieError> FramesChecker::validFrames(
    const fs::path& movie, const std::vector<PosPts>& frameList, const std::function<void()>& onFrame) {
    auto accessError = [&](int status) {
        return MovieAccessError(movie, status,
                                "FrameChecker: cannot read " + movie.string() + ": " + avErrorText(status));
    };
    auto notReadable = [&] {
        qInfo("FrameChecker: validFrames: Movie file not readable %s", movie.c_str());
        return ReadMovieError{movie};
    };

    // Only QuickTime movies are wanted; a file that is not one must not be
    // taken for some other format by probing.
    AVFormatContext* opened = nullptr;
    int status = avformat_open_input(&opened, movie.c_str(), av_find_input_format("mov"), nullptr);
    if (status < 0) {
        if (isAccessFailure(status)) throw accessError(status);
        return notReadable();
    }
    std::unique_ptr<AVFormatContext, InputCloser> format(opened);
    const AVStream* video = nullptr;
    for (unsigned i = 0; i < format->nb_streams && !video; ++i)
        if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) video = format->streams[i];
    if (!video) return notReadable();

    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    if (!packet) throw std::bad_alloc();
    constexpr AVRational at600{1, 600};
    std::optional<std::int64_t> largest;
    // Fragmented movies read back through libavformat carry no usable
    // per-sample duration (it comes out as 1 tick), so a sample's duration is
    // the time to the next sample's decoding time. The last sample has none
    // to measure against: it keeps its stored duration when that is one
    // frame, else it is taken to last as long as the one before it; a lone
    // sample of such a movie cannot be measured and is not held to it.
    struct Sample {
        std::int64_t pts = 0;
        std::int64_t dts = 0;
        std::int64_t storedDuration = 0;
        std::int64_t size = 0;
        bool discard = false;
        bool corrupt = false;
    };
    std::optional<Sample> pending;
    std::optional<std::int64_t> lastSpacing;
    auto settle = [&](const Sample& sample, std::int64_t duration) {
        const bool frame = isCheckableFrame(sample.size, duration, sample.discard, sample.corrupt);
        if (!frame) return;
        largest = largest ? std::max(*largest, sample.pts) : sample.pts;
        if (onFrame) onFrame();
    };
    for (;;) {
        status = av_read_frame(format.get(), packet.get());
        if (status < 0) {
            // A movie cut short yields what was read up to there; a failing
            // disk is no statement about the movie.
            if (status != AVERROR_EOF && isAccessFailure(status)) throw accessError(status);
            break;
        }
        if (packet->stream_index == video->index && packet->pts != AV_NOPTS_VALUE) {
            Sample sample{av_rescale_q(packet->pts, video->time_base, at600),
                          av_rescale_q(packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts,
                                       video->time_base, at600),
                          av_rescale_q(packet->duration, video->time_base, at600),
                          packet->size,
                          (packet->flags & AV_PKT_FLAG_DISCARD) != 0,
                          (packet->flags & AV_PKT_FLAG_CORRUPT) != 0};
            if (pending) {
                lastSpacing = sample.dts - pending->dts;
                settle(*pending, *lastSpacing);
            }
            pending = sample;
        }
        av_packet_unref(packet.get());
    }
    if (pending) settle(*pending, pending->storedDuration == 10 ? 10 : lastSpacing.value_or(10));
    if (!largest) return ReadMovieError{movie};
    const std::size_t held = *largest < 0
                                 ? 0
                                 : static_cast<std::size_t>(std::min<std::int64_t>(
                                       static_cast<std::int64_t>(frameList.size()), *largest / 10 + 1));
    return prefix(frameList, held);
}

void FramesChecker::writeMovPts(const std::vector<FramePts>& frames, const fs::path& movie) {
    if (!writeInPlace(movie.string() + ".pts", frames.data(), frames.size() * sizeof(FramePts)))
        throw PtsFileError(PtsFileError::Code::movPtsWriteError);
}

void FramesChecker::replaceFramesPts(const std::vector<FramePts>& frames, const fs::path& folder) {
    // The recorder's list is kept once and never overwritten.
    if (!fs::exists(folder / framesPtsOrigName))
        fs::rename(folder / framesPtsName, folder / framesPtsOrigName);
    if (!writeInPlace(folder / framesPtsName, frames.data(), frames.size() * sizeof(FramePts)))
        throw PtsFileError(PtsFileError::Code::framesPtsWriteError);
}

void FramesChecker::checkRecording(const fs::path& at, bool isAvUtilMode,
                                   const std::function<void()>& onCheckFrame) {
    checkFolder(at, isAvUtilMode, onCheckFrame);
}

void FramesChecker::checkFolder(const fs::path& at, bool isAvUtilMode, const std::function<void()>& onFrame) {
    const fs::path folder = withoutTrailingSeparator(at);
    qInfo("FrameChecker: checkRecording %s", folder.c_str());
    // Empty movies of a recording that never got a frame are no unreadable
    // recording to keep: the folder goes.
    if (holdsNoFrame(folder)) {
        std::error_code ec;
        fs::remove_all(folder, ec);
        if (ec)
            qInfo("FrameChecker: cannot remove %s, which holds no frame: %s", folder.c_str(),
                  ec.message().c_str());
        else
            qInfo("FrameChecker: removed %s: it holds no frame", folder.c_str());
        return;
    }
    const auto frameList = readFramesPts(folder);
    const auto entries = listFolder(folder);
    for (const auto& entry : entries)
        if (endsWith(entry.filename().string(), ".mov.pts")) fs::remove(entry);

    std::vector<fs::path> movies;
    bool hasPlaylists = false;
    for (const auto& entry : entries) {
        if (entry.extension() == ".mov") movies.push_back(entry);
        if (entry.extension() == ".m3u8") hasPlaylists = true;
    }

    struct Readable {
        fs::path movie;
        std::size_t count;
    };
    std::vector<Readable> readable;
    std::optional<std::size_t> reference;
    std::optional<std::size_t> firstCount;
    std::size_t unreadable = 0;
    for (const auto& movie : movies) {
        auto result = validFrames(movie, frameList, onFrame);
        if (const auto* error = std::get_if<ReadMovieError>(&result)) {
            fs::path renamed = error->movieUrl;
            renamed.replace_extension(".mov-unreadable");
            std::error_code ignored;
            fs::rename(error->movieUrl, renamed, ignored);
            ++unreadable;
            continue;
        }
        const std::size_t count = std::get<std::vector<FramePts>>(result).size();
        if (!reference || *reference == 0 || count < *reference) reference = count;
        if (!firstCount)
            firstCount = count;
        else if (count != *firstCount)
            qInfo("FrameChecker: Different number of frames per recording %s", folder.c_str());
        readable.push_back({movie, count});
    }

    const std::size_t referenceCount = reference.value_or(0);
    std::vector<std::string> report;
    for (const auto& r : readable) {
        if (r.count == referenceCount) continue;
        report.push_back(fmt::format("{}: {}({})", r.movie.filename().string(), r.count, frameList.size()));
        writeMovPts(prefix(frameList, r.count), r.movie);
    }

    // A folder whose movies went to playlists has nothing here to measure its
    // list against: it keeps its list and its name.
    const bool measured = !readable.empty() || !hasPlaylists;
    if (measured && referenceCount < frameList.size())
        replaceFramesPts(prefix(frameList, referenceCount), folder);

    fs::path current = folder;
    if (unreadable == movies.size() && !isAvUtilMode && measured) {
        current = folder.parent_path() / (folder.filename().string() + "-unreadable");
        fs::rename(folder, current);
    }

    if (unreadable == 1 || unreadable == 2)
        qInfo("FrameChecker: unreadableMovies %s unreadableMovies:%zu", current.c_str(), unreadable);
    if (unreadable > 0 && !readable.empty())
        qInfo("FrameChecker: Only some files unreadable %s", current.c_str());
    qInfo("FrameChecker: Done checking %s", current.c_str());

    std::string checked;
    for (const auto& line : report) checked += (checked.empty() ? "" : "\n") + line;
    if (report.empty()) checked = "OK";
    if (!writeInPlace(current / checkedName, checked.data(), checked.size())) throw DomainError::posix(errno);
}

void FramesChecker::undoChanges(const fs::path& folder) {
    const auto entries = listFolder(folder);
    const bool checked = std::any_of(entries.begin(), entries.end(),
                                     [](const fs::path& entry) { return entry.filename() == checkedName; });
    if (!checked) return;
    qInfo("FrameChecker: Undoing changes for %s", urlText(folder).c_str());
    if (std::any_of(entries.begin(), entries.end(),
                    [](const fs::path& entry) { return entry.filename() == framesPtsOrigName; }))
        fs::rename(folder / framesPtsOrigName, folder / framesPtsName);
    for (const auto& entry : entries) {
        const std::string extension = entry.extension().string();
        if (extension.size() < 2 || !matching(extension.substr(1), ".*-unread[a]?ble$")) continue;
        fs::path renamed = entry;
        renamed.replace_extension(".mov");
        fs::rename(entry, renamed);
    }
    fs::remove(folder / checkedName);
}

void FramesChecker::forceCheckExclusively(const std::vector<fs::path>& directories) {
    qInfo("FrameChecker: forceCheckExclusively");
    for (const auto& directory : directories) {
        try {
            undoChanges(directory);
            checkFolder(directory, true, {});
        } catch (const std::exception& error) {
            qInfo("FrameChecker: ERROR %s %s", urlText(directory).c_str(), error.what());
        }
    }
}

void FramesChecker::removeRecorderPidFiles(const std::vector<fs::path>& folders) {
    try {
        for (const auto& folder : folders)
            for (const auto& entry : listFolder(folder))
                if (entry.filename() == "recorder.pid") fs::remove(entry);
    } catch (const std::exception& error) {
        qInfo("FrameChecker: ERROR %s", error.what());
    }
}

std::vector<fs::path> FramesChecker::removeStaleRecorderPidFiles(const fs::path& root) {
    std::vector<fs::path> folders;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(root, ec)) {
        std::error_code entryError;
        if (!entry.is_directory(entryError)) continue;
        const fs::path pid = entry.path() / "recorder.pid";
        if (!fs::exists(fs::symlink_status(pid, entryError))) continue;
        if (fs::remove(pid, entryError)) {
            qInfo("FrameChecker: removed the recorder.pid of an ended recorder in %s", entry.path().c_str());
            folders.push_back(entry.path());
        } else {
            qInfo("FrameChecker: ERROR cannot remove %s: %s", pid.c_str(), entryError.message().c_str());
        }
    }
    std::sort(folders.begin(), folders.end());
    return folders;
}

void FramesChecker::check(const std::optional<fs::path>& excludingDirectory,
                          std::function<void(double)> progress,
                          const std::function<void()>& completionHandler) {
    checkingState_ = CheckingState::running;

    std::vector<fs::path> folders;
    try {
        if (!rootUrl_) throw std::runtime_error("no recordings folder to check");
        const auto excluded =
            excludingDirectory ? std::optional(withoutTrailingSeparator(*excludingDirectory)) : std::nullopt;
        for (const auto& entry : fs::directory_iterator(*rootUrl_)) {
            std::error_code ec;
            if (!fs::is_directory(entry.path(), ec)) continue;
            if (excluded && entry.path() == *excluded) continue;
            if (fs::exists(entry.path() / checkedName, ec)) continue;
            if (!looksLikeRecording(entry.path())) continue;
            folders.push_back(entry.path());
        }
    } catch (const std::exception& error) {
        // Start-up goes on from the completion handler, so a root that cannot
        // be listed still ends the check normally.
        qInfo("FrameChecker: ERROR %s", error.what());
        folders.clear();
    }

    removeRecorderPidFiles(folders);

    std::uintmax_t bytes = 0;
    for (const auto& folder : folders) {
        std::error_code ec;
        const auto size = fs::file_size(folder / framesPtsName, ec);
        if (!ec) bytes += size;
    }
    // Frames listed, each read once per rendition (three per folder).
    const std::uintmax_t listed = bytes / 8;
    const double estimate = static_cast<double>(listed * 3);
    qInfo("FrameChecker: %s frames to check", std::to_string(listed).c_str());

    if (progress) progress(0);
    {
        DispatchQueue progressQueue("progressQueue");
        double counter = 0;
        // With nothing estimated there is no fraction to report; 0 keeps the
        // values finite and never going down.
        const std::function<void()> onFrame = [&] {
            progressQueue.sync([&] {
                counter += 1;
                if (progress) progress(estimate > 0 ? counter / estimate : 0.0);
            });
        };
        // Folders in parallel, at most one worker per core.
        OperationQueue workers;
        workers.setName("FramesChecker");
        workers.setQualityOfService(QualityOfService::defaultQoS);
        for (const auto& folder : folders) {
            workers.addOperation([this, folder, &onFrame] {
                try {
                    checkFolder(folder, false, onFrame);
                } catch (const std::exception& error) {
                    qInfo("FrameChecker: ERROR %s %s", folder.c_str(), error.what());
                } catch (...) {
                    qInfo("FrameChecker: ERROR %s unknown error", folder.c_str());
                }
            });
        }
        workers.waitUntilAllOperationsAreFinished();
    }
    checkingState_ = CheckingState::finished;
    if (completionHandler) completionHandler();
}

}  // namespace mnemix
