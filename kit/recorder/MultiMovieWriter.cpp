#include "recorder/MultiMovieWriter.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>

#include "common/Log.h"

namespace mnemix {

namespace {

struct ProcessGroups {
    std::mutex mutex;
    std::uint32_t nextNumber = 1;
    std::map<std::uint32_t, std::filesystem::path> framesPtsPaths;
};

ProcessGroups& processGroups() {
    static ProcessGroups groups;
    return groups;
}

// Where writers whose flush or close timed out are destroyed once their late
// work is done.
DispatchQueue& releaseQueue() {
    static DispatchQueue queue("MultiMovieWriterRelease");
    return queue;
}

void appendLE64(std::string& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

void appendLE64(std::string& out, double value) {
    std::uint64_t bits = 0;
    static_assert(sizeof bits == sizeof value);
    std::memcpy(&bits, &value, sizeof bits);
    appendLE64(out, bits);
}

[[noreturn]] void throwErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

MultiMovieWriter::AppendFile::AppendFile(const std::filesystem::path& path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
}

MultiMovieWriter::AppendFile::~AppendFile() {
    close();
}

MultiMovieWriter::AppendFile::AppendFile(AppendFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

MultiMovieWriter::AppendFile& MultiMovieWriter::AppendFile::operator=(AppendFile&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

bool MultiMovieWriter::AppendFile::append(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd_, bytes, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::int64_t MultiMovieWriter::AppendFile::size() const {
    struct stat info {};
    return fd_ >= 0 && ::fstat(fd_, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : -1;
}

void MultiMovieWriter::AppendFile::truncate(std::int64_t size) {
    if (fd_ >= 0 && size >= 0) (void)::ftruncate(fd_, size);
}

void MultiMovieWriter::AppendFile::close() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

std::uint32_t MultiMovieWriter::nextNumber() {
    std::lock_guard lock(processGroups().mutex);
    return processGroups().nextNumber;
}

std::map<std::uint32_t, std::filesystem::path> MultiMovieWriter::framesPtsPaths() {
    std::lock_guard lock(processGroups().mutex);
    return processGroups().framesPtsPaths;
}

MultiMovieWriter::MultiMovieWriter(const std::filesystem::path& url, const Frame& frame,
                                   const std::vector<MovieWriter::Config>& configs)
    : outputURL_(url) {
    {
        std::lock_guard lock(processGroups().mutex);
        number_ = processGroups().nextNumber++;
        processGroups().framesPtsPaths[number_] = url / "frames.pts";
    }
    firstFrameDate_ = frame.absoluteTime.date();
    writerGroupName_ = frame.frameKey();
    // The frame key is "<config description> <bracket>".
    const std::string prefix = frame.config.description() + " ";
    bracket_ = writerGroupName_.starts_with(prefix) ? writerGroupName_.substr(prefix.size()) : "";

    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(url, ec)))
        throw MovieWriterError::mediaFileAlreadyExists(url.string());
    std::filesystem::create_directories(url);

    {
        const std::string list = FrameCompressor::encoderListDescription();
        AppendFile file(url / "encoderList");
        if (!file.isOpen() || !file.append(list.data(), list.size()))
            throwErrno((url / "encoderList").string());
    }

    for (const auto& config : configs)
        writers_.push_back(std::make_unique<MovieWriter>(url / config.fileName(), frame.config, config));

    sideFiles_.log = AppendFile(url / "frames.log");
    if (!sideFiles_.log.isOpen()) throwErrno((url / "frames.log").string());
    sideFiles_.pts = AppendFile(url / "frames.pts");
    if (!sideFiles_.pts.isOpen()) throwErrno((url / "frames.pts").string());
    sideFiles_.mouseLocations = AppendFile(url / "mouseLocations.dat");
    if (!sideFiles_.mouseLocations.isOpen()) throwErrno((url / "mouseLocations.dat").string());

    {
        AppendFile pid(url / "recorder.pid");
        const std::string text = std::to_string(::getpid());
        if (pid.isOpen()) pid.append(text.data(), text.size());
    }

    qCInfo(OSLog::lifecycle, "[MultiMovieWriter] init %s", description().c_str());
}

MultiMovieWriter::~MultiMovieWriter() {
    asyncQueue_.sync([] {});
    releaseWriters();
    qCInfo(OSLog::lifecycle, "[MultiMovieWriter] deinit %s", description().c_str());
}

CMTime MultiMovieWriter::lastFrameTime() const {
    CMTime time;
    const_cast<DispatchQueue&>(syncQueue_).sync([&] { time = lastFrameTime_; });
    return time;
}

std::string MultiMovieWriter::description() const {
    std::string text;
    const_cast<DispatchQueue&>(syncQueue_).sync([&] {
        text = fmt::format(
            "[MultiMovieWriter] {} framesWritten:{}, lastFrame:{}, lastWritten:{}, framesFlushed: {}, "
            "lastFlushed: {}",
            writerGroupName_, framesWrittenCount_, lastFrameTime_.asDate(),
            lastWrittenFrameTime_ ? lastWrittenFrameTime_->asDate() : "", framesFlushedCount_,
            lastFlushedFrameTime_ ? lastFlushedFrameTime_->asDate() : "");
    });
    return text;
}

std::optional<MultiMovieWriter::WriteFailure> MultiMovieWriter::writeFailure() const {
    std::optional<WriteFailure> failure;
    const_cast<DispatchQueue&>(syncQueue_).sync([&] { failure = writeFailure_; });
    return failure;
}

void MultiMovieWriter::setWriteFailure(std::error_code error, const std::filesystem::path& file) {
    bool first = false;
    syncQueue_.sync([&] {
        if (writeFailure_) return;
        writeFailure_ = WriteFailure{error, file};
        first = true;
    });
    if (first)
        qCCritical(OSLog::recorder,
                   "[MultiMovieWriter] writing %s failed: %s; the group takes no more frames", file.c_str(),
                   error.message().c_str());
}

std::optional<MultiMovieWriter::WriteFailure> MultiMovieWriter::failedMovie() const {
    for (const auto& writer : writers_)
        if (auto error = writer->writeError())
            return WriteFailure{std::error_code(*error, std::generic_category()), writer->outputURL()};
    return std::nullopt;
}

void MultiMovieWriter::write(const Frame& frame) {
    std::lock_guard writersLock(writersMutex_);
    bool closed = false;
    bool failed = false;
    syncQueue_.sync([&] {
        closed = closed_;
        failed = writeFailure_.has_value();
    });
    if (closed) throw MovieWriterError::closed();
    if (failed) throw MultiMovieWriterError(MultiMovieWriterError::Code::writeFailed);
    if (frame.frameKey() != writerGroupName_)
        throw MultiMovieWriterError(MultiMovieWriterError::Code::frameIncompatible);
    syncQueue_.sync([&] { lastFrameTime_ = frame.absoluteTime; });

    const std::int64_t index = framesHandedCount_++;
    for (auto& writer : writers_) {
        try {
            writer->frameCompressor().compress(frame, index);
            ++writer->framesSentToCompressorCount;
        } catch (const FrameCompressorError& error) {
            if (error.code() == FrameCompressorError::Code::compressionError)
                qCCritical(OSLog::recorder, "[MovieWriter] failed to write frame to compressor, ignoring: %s",
                           error.what());
            else
                qCCritical(OSLog::recorder,
                           "[MovieWriter] unexpected error writing frame to compressor, ignoring");
        } catch (const std::exception&) {
            qCCritical(OSLog::recorder,
                       "[MovieWriter] unexpected error writing frame to compressor, ignoring");
        }
    }

    // The frame counts as written whatever the compressors answered.
    asyncQueue_.async([this, time = frame.absoluteTime, location = frame.mouseLocation] {
        syncQueue_.sync([&] {
            frameTimes_.push_back(time);
            frameMouseLocations_.push_back(location);
            ++framesWrittenCount_;
            lastWrittenFrameTime_ = time;
        });
    });
}

bool MultiMovieWriter::runOnWriters(const std::function<void(MovieWriter&)>& work) {
    struct Pending {
        std::mutex mutex;
        std::condition_variable done;
        std::size_t remaining = 0;
    };
    auto pending = std::make_shared<Pending>();
    pending->remaining = writers_.size();
    for (auto& writer : writers_) {
        MovieWriter* w = writer.get();
        w->asyncQueue().async([w, work, pending] {
            work(*w);
            std::lock_guard lock(pending->mutex);
            if (--pending->remaining == 0) pending->done.notify_all();
        });
    }
    std::unique_lock lock(pending->mutex);
    const bool done = pending->done.wait_for(lock, std::chrono::duration<double>(waitSeconds_),
                                             [&] { return pending->remaining == 0; });
    if (!done) writersLate_ = true;
    return done;
}

void MultiMovieWriter::releaseWriters() {
    if (writers_.empty()) return;
    if (!writersLate_) {
        writers_.clear();
        return;
    }
    auto late = std::make_shared<std::vector<std::unique_ptr<MovieWriter>>>(std::move(writers_));
    writers_.clear();
    releaseQueue().async([late] { late->clear(); });
}

void MultiMovieWriter::flush(const std::function<void(const std::vector<RecordingFrame>&)>& completion) {
    std::lock_guard writersLock(writersMutex_);
    bool closed = false;
    syncQueue_.sync([&] { closed = closed_; });
    if (closed) throw MovieWriterError::closed();

    // Frames handed over before this flush are recorded on asyncQueue_.
    asyncQueue_.sync([] {});
    bool pending = false;
    syncQueue_.sync([&] { pending = framesFlushedCount_ < framesWrittenCount_; });
    if (!pending) {
        if (completion) completion({});
        return;
    }
    if (!runOnWriters([](MovieWriter& writer) { writer.flush({}); })) {
        // The fragment is not known to be on disk yet: its frames are listed
        // by a later flush, once the writers have caught up.
        qCCritical(OSLog::recorder, "[MultiMovieWriter] flush timed out, ignoring");
        if (completion) completion({});
        return;
    }
    if (auto failed = failedMovie()) setWriteFailure(failed->error, failed->file);
    const std::vector<RecordingFrame> frames = flushFrameFiles();
    if (completion) completion(frames);
}

MultiMovieWriter::PendingEntries MultiMovieWriter::takePendingEntries() {
    PendingEntries pending;
    syncQueue_.sync([&] {
        pending.start = pending.end = framesFlushedCount_;
        // After a failed write the movies end at their last good fragment:
        // nothing beyond what is listed already is in them.
        if (framesWrittenCount_ <= framesFlushedCount_ || writeFailure_) return;
        pending.end = framesWrittenCount_;
        pending.times.assign(frameTimes_.begin() + pending.start, frameTimes_.begin() + pending.end);
        const auto count = static_cast<std::ptrdiff_t>(pending.end - pending.start);
        pending.locations.assign(frameMouseLocations_.begin(), frameMouseLocations_.begin() + count);
        frameMouseLocations_.erase(frameMouseLocations_.begin(), frameMouseLocations_.begin() + count);
    });
    return pending;
}

std::optional<MultiMovieWriter::WriteFailure> MultiMovieWriter::appendEntries(
    const PendingEntries& pending, std::uint32_t number, const std::filesystem::path& folder,
    SideFiles& files, std::vector<RecordingFrame>& frames) {
    std::string log;
    std::string ptsBytes;
    std::string locationBytes;
    for (std::int64_t i = pending.start; i < pending.end; ++i) {
        const CMTime& time = pending.times[static_cast<std::size_t>(i - pending.start)];
        log += fmt::format("{} - {:5d}\n", time.asDate(), i);
        // Stored at timescale 600 whatever the frame's own timescale.
        const std::int64_t value = time.timescale == CMTime::frameTimescale
                                       ? time.value
                                       : CMTime::withSeconds(time.seconds(), CMTime::frameTimescale).value;
        appendLE64(ptsBytes, static_cast<std::uint64_t>(value));
        frames.push_back(RecordingFrame{number, value, i * 10});
    }
    for (const QPointF& p : pending.locations) {
        appendLE64(locationBytes, p.x());
        appendLE64(locationBytes, p.y());
    }

    struct Target {
        AppendFile& file;
        const std::string& bytes;
        const char* name;
    };
    // All three or none: a partial append is taken back, so the files keep
    // naming the same frames.
    const Target targets[] = {Target{files.log, log, "frames.log"}, Target{files.pts, ptsBytes, "frames.pts"},
                              Target{files.mouseLocations, locationBytes, "mouseLocations.dat"}};
    std::int64_t sizes[std::size(targets)];
    for (std::size_t i = 0; i < std::size(targets); ++i) sizes[i] = targets[i].file.size();
    for (const Target& t : targets) {
        if (t.file.append(t.bytes.data(), t.bytes.size())) continue;
        const int error = errno;
        qCCritical(OSLog::recorder, "[MultiMovieWriter] append failed %s %s", (folder / t.name).c_str(),
                   std::strerror(error));
        for (std::size_t i = 0; i < std::size(targets); ++i) targets[i].file.truncate(sizes[i]);
        frames.clear();
        return WriteFailure{std::error_code(error, std::generic_category()), folder / t.name};
    }
    return std::nullopt;
}

std::vector<RecordingFrame> MultiMovieWriter::flushFrameFiles() {
    const PendingEntries pending = takePendingEntries();
    if (pending.start >= pending.end) return {};
    std::vector<RecordingFrame> frames;
    if (auto failure = appendEntries(pending, number_, outputURL_, sideFiles_, frames)) {
        setWriteFailure(failure->error, failure->file);
        return {};
    }
    syncQueue_.sync([&] {
        framesFlushedCount_ = pending.end;
        lastFlushedFrameTime_ = pending.times.back();
    });
    return frames;
}

void MultiMovieWriter::close(const std::function<void()>& completion) {
    std::lock_guard writersLock(writersMutex_);
    bool wasClosed = false;
    syncQueue_.sync([&] {
        wasClosed = closed_;
        closed_ = true;
    });
    if (wasClosed) throw MovieWriterError::closed();

    for (auto& writer : writers_) writer->closed = true;
    const bool finished = runOnWriters([](MovieWriter& writer) {
        writer.close({});
        qCInfo(OSLog::lifecycle, "[MultiMovieWriter] closed %s", writer.description().c_str());
    });
    // The last frames are recorded on asyncQueue_; without this wait they
    // would be missing from the side files.
    asyncQueue_.sync([] {});
    if (finished) {
        if (auto failed = failedMovie()) setWriteFailure(failed->error, failed->file);
        flushFrameFiles();
        releaseWriters();
        sideFiles_.log.close();
        sideFiles_.pts.close();
    } else {
        qCCritical(OSLog::recorder, "[MultiMovieWriter] close timed out, ignoring");
        // The late close finishes the movies on their own queues; the last
        // frames are listed once it has, and only when their movies hold
        // them.
        struct LateClose {
            std::vector<std::unique_ptr<MovieWriter>> writers;
            SideFiles files;
            PendingEntries pending;
            std::uint32_t number = 0;
            std::filesystem::path folder;
        };
        auto late = std::make_shared<LateClose>();
        late->writers = std::move(writers_);
        writers_.clear();
        late->files = std::move(sideFiles_);
        late->pending = takePendingEntries();
        late->number = number_;
        late->folder = outputURL_;
        releaseQueue().async([late] {
            std::optional<WriteFailure> failure;
            for (const auto& writer : late->writers) {
                writer->asyncQueue().sync([] {});
                if (auto error = writer->writeError(); error && !failure)
                    failure =
                        WriteFailure{std::error_code(*error, std::generic_category()), writer->outputURL()};
            }
            std::vector<RecordingFrame> frames;
            if (!failure && late->pending.start < late->pending.end)
                failure = appendEntries(late->pending, late->number, late->folder, late->files, frames);
            if (failure)
                qCCritical(OSLog::recorder,
                           "[MultiMovieWriter] writing %s failed: %s; its last frames are not listed",
                           failure->file.c_str(), failure->error.message().c_str());
            late->writers.clear();
        });
    }

    std::error_code ec;
    const std::filesystem::path pid = outputURL_ / "recorder.pid";
    if (!std::filesystem::remove(pid, ec) || ec) {
        const std::string reason = ec ? ec.message() : "No such file or directory";
        qCInfo(OSLog::lifecycle, "[MultiMovieWriter] remove failed %s %s", pid.c_str(), reason.c_str());
    }
    if (completion) completion();
}

}  // namespace mnemix
