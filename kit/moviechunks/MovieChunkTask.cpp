#include "moviechunks/MovieChunkTask.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "common/GlobPaths.h"
#include "common/Path.h"
#include "moviechunks/FrameChunker.h"

namespace mnemix {

namespace fs = std::filesystem;

namespace {

constexpr int chunkTaskMaxChunkSize = 2;

// Puts the finished work folder in the result's place. An earlier result
// is swapped out in one step and only then deleted, so at every moment one
// complete result exists.
void replaceResult(const fs::path& work, const fs::path& result) {
    if (!existsAt(result)) {
        fs::rename(work, result);
        return;
    }
    if (::renameat2(AT_FDCWD, work.c_str(), AT_FDCWD, result.c_str(), RENAME_EXCHANGE) != 0)
        throw fs::filesystem_error("cannot replace the chunk folder", work, result,
                                   std::error_code(errno, std::generic_category()));
    // The work folder's name now holds the earlier result; a leftover is
    // removed by the next run.
    std::error_code ignored;
    fs::remove_all(work, ignored);
}

std::mutex& factoryMutex() {
    static std::mutex mutex;
    return mutex;
}

CreateChunkTask& factorySlot() {
    static CreateChunkTask factory;
    return factory;
}

}  // namespace

void MovieChunkTask::onProgress(std::optional<int> percent, const std::optional<fs::path>& url,
                                const std::optional<std::string>& message) {
    updateProgress(message.value_or("-"));
    std::string line = std::to_string(percent.value_or(-1)) + ", " +
                       (url ? fileURLText(*url) : std::string("-")) + ", " + message.value_or("-");
    std::lock_guard lock(logMutex_);
    logLines_.push_back(std::move(line));
}

void MovieChunkTask::writeLog(const fs::path& folder) const {
    std::string text;
    {
        std::lock_guard lock(logMutex_);
        for (std::size_t i = 0; i < logLines_.size(); ++i) {
            if (i > 0) text += '\n';
            text += logLines_[i];
        }
    }
    const fs::path path = folder / "log";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out)
        throw fs::filesystem_error("cannot write the chunk log", path,
                                   std::error_code(errno ? errno : EIO, std::generic_category()));
}

std::vector<Path> MovieChunkTask::perform() {
    const std::string movie = input().string();
    updateInfo("path:" + movie);
    const fs::path work = movie + "-chunkedTemp";
    const fs::path result = movie + "-chunked";
    const fs::path failed = movie + "-chunkedErr";
    // A good earlier result stays until this run has a better one.
    for (const fs::path& folder : {work, failed})
        if (existsAt(folder)) fs::remove_all(folder);
    fs::create_directory(work);

    auto chunker = std::make_unique<FrameChunker>(
        movie, work, false, chunkTaskMaxChunkSize, false, false,
        [this](std::optional<int> percent, std::optional<fs::path> url, std::optional<std::string> message) {
            onProgress(percent, url, message);
        });
    std::exception_ptr firstError;
    try {
        chunker->process();
    } catch (...) {
        firstError = std::current_exception();
    }
    // Its files are closed and FFmpeg's lines no longer come here.
    chunker.reset();
    if (!firstError) {
        try {
            writeLog(work);
        } catch (...) {
            firstError = std::current_exception();
        }
    }
    if (!firstError) {
        replaceResult(work, result);
        std::vector<Path> paths;
        for (auto& found : globPaths(globEscape(result.string()) + "/*"))
            paths.emplace_back(std::move(found));
        return paths;
    }
    {
        std::lock_guard lock(logMutex_);
        logLines_.push_back(errorTextForm(firstError));
    }
    writeLog(work);
    fs::rename(work, failed);
    std::rethrow_exception(firstError);
}

void setCreateChunkTask(CreateChunkTask factory) {
    std::lock_guard lock(factoryMutex());
    factorySlot() = std::move(factory);
}

CreateChunkTask createChunkTask() {
    std::lock_guard lock(factoryMutex());
    return factorySlot();
}

void installMovieChunkTask() {
    setCreateChunkTask([](const Path& movie, ChunkTask::Completion complete) -> std::shared_ptr<ChunkTask> {
        return std::make_shared<MovieChunkTask>(movie, std::move(complete));
    });
}

}  // namespace mnemix
