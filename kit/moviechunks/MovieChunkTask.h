#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/OpTask.h"
#include "common/Path.h"
#include "moviechunks/ChunkNames.h"

namespace mnemix {

using ChunkTask = OpTask<Path, std::vector<Path>>;

// Cuts one recording movie into chunks of about 2 MB beside it: the chunker
// writes into "<movie>-chunkedTemp", which becomes "<movie>-chunked" on
// success or "<movie>-chunkedErr" on failure, each with a "log" of the run.
// A good earlier "-chunked" result is only replaced by a successful run.
// The output is every entry of the result folder, sorted.
class MovieChunkTask : public ChunkTask {
public:
    MovieChunkTask(Path movie, Completion complete) : ChunkTask(std::move(movie), std::move(complete)) {}

    std::vector<Path> perform() override;

private:
    void onProgress(std::optional<int> percent, const std::optional<std::filesystem::path>& url,
                    const std::optional<std::string>& message);
    void writeLog(const std::filesystem::path& folder) const;

    // Also filled from FFmpeg's logging threads.
    mutable std::mutex logMutex_;
    std::vector<std::string> logLines_;
};

// The offline-movie manager's chunk-task factory (its createChunkTask): set
// at start by the app entry, handed by that manager to whoever wants a movie
// chunked; the caller adds the operation to a queue of its choice. Empty
// until set.
using CreateChunkTask =
    std::function<std::shared_ptr<ChunkTask>(const Path& movie, ChunkTask::Completion complete)>;
void setCreateChunkTask(CreateChunkTask factory);
CreateChunkTask createChunkTask();

// Sets the factory to one that makes a MovieChunkTask; run by the app entry
// in every role past the rendezvous agent.
void installMovieChunkTask();

}  // namespace mnemix
