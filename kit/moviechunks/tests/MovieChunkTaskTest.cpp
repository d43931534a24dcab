// test-labels: threads
#include <gtest/gtest.h>

#include <mutex>
#include <regex>

#include "MovieChunkFixtures.h"
#include "common/OperationQueue.h"
#include "moviechunks/MovieChunkTask.h"

namespace {

using namespace mnemix;
using namespace chunkfixtures;

struct Outcome {
    std::string input;
    std::optional<std::vector<Path>> paths;
    std::exception_ptr error;
};

// Runs one task made by the installed factory on an operation queue.
Outcome runChunkTask(const fs::path& movie, std::shared_ptr<ChunkTask>* made = nullptr) {
    installMovieChunkTask();
    const CreateChunkTask factory = createChunkTask();
    EXPECT_TRUE(factory);
    std::mutex mutex;
    Outcome outcome;
    auto task = factory(Path(movie.string()), [&](const Path& input, OpResult<std::vector<Path>> result) {
        std::lock_guard lock(mutex);
        outcome.input = input.string();
        if (result)
            outcome.paths = result.value();
        else
            outcome.error = result.error();
    });
    EXPECT_NE(dynamic_cast<MovieChunkTask*>(task.get()), nullptr);
    auto queue = ObservableOperationQueue::create("chunkTaskTest");
    queue->addOperation(task);
    task->waitUntilFinished();
    if (made) *made = task;
    std::lock_guard lock(mutex);
    return outcome;
}

std::vector<std::string> logLines(const fs::path& log) {
    const std::string text = readBytes(log);
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text.back(), '\n') << "no line feed after the last line";
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    lines.push_back(text.substr(start));
    return lines;
}

MovieSpec largeSpec() {
    MovieSpec spec;
    spec.width = 320;
    spec.height = 240;
    spec.frames = 240;
    spec.gop = 30;
    spec.noise = 60;
    return spec;
}

TEST(MovieChunkTask, ChunksIntoAResultFolderWithItsLog) {
    const fs::path folder = scratch("result");
    const fs::path movie = writeRecording(folder, largeSpec()).front();
    std::shared_ptr<ChunkTask> task;
    const Outcome outcome = runChunkTask(movie, &task);
    ASSERT_FALSE(outcome.error) << errorTextForm(outcome.error);
    ASSERT_TRUE(outcome.paths);
    EXPECT_EQ(outcome.input, movie.string());
    EXPECT_EQ(task->info(), "path:" + movie.string());

    const fs::path result = movie.string() + "-chunked";
    EXPECT_FALSE(fs::exists(movie.string() + "-chunkedTemp"));
    EXPECT_FALSE(fs::exists(movie.string() + "-chunkedErr"));
    const auto movies = filesEndingIn(result, ".mov");
    ASSERT_GE(movies.size(), 2u);
    std::vector<std::string> expected;
    for (const auto& name : fileNames(result)) expected.push_back((result / name).string());
    std::vector<std::string> paths;
    for (const auto& p : *outcome.paths) paths.push_back(p.string());
    EXPECT_EQ(paths, expected);
    EXPECT_EQ(paths.size(), 2 * movies.size() + 1) << "k movies, k timestamp files and the log";
    EXPECT_EQ(paths.back(), (result / "log").string());

    const auto lines = logLines(result / "log");
    EXPECT_EQ(lines.front(), "-1, -, Chunking from: " + movie.string());
    const std::regex line(R"((-1|[0-9]{1,3}), (-|file:///\S+), .+)");
    for (const auto& l : lines) EXPECT_TRUE(std::regex_match(l, line)) << l;
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "20, " + fileURLText(folder / "frames.pts") + ", 48/240 frames at timestamp: " +
                            frameTimeText(firstTime + 47 * 600) + " and PTS: 470"),
              lines.end());
    EXPECT_EQ(task->progress(),
              lines.back().substr(lines.back().find(", ", lines.back().find(", ") + 2) + 2));
}

TEST(MovieChunkTask, ARerunReplacesTheResultAndAnOldErrorFolder) {
    const fs::path folder = scratch("rerun");
    MovieSpec spec;
    spec.frames = 20;
    const fs::path movie = writeRecording(folder, spec).front();
    ASSERT_FALSE(runChunkTask(movie).error);
    const fs::path result = movie.string() + "-chunked";
    writeBytes(result / "marker", "first run");
    fs::create_directory(movie.string() + "-chunkedErr");
    writeBytes(movie.string() + "-chunkedErr/log", "old failure");

    const Outcome second = runChunkTask(movie);
    ASSERT_FALSE(second.error) << errorTextForm(second.error);
    EXPECT_FALSE(fs::exists(result / "marker"));
    EXPECT_FALSE(fs::exists(movie.string() + "-chunkedErr"));
    EXPECT_FALSE(fs::exists(movie.string() + "-chunkedTemp"));
    EXPECT_EQ(second.paths->size(), 3u);
}

TEST(MovieChunkTask, WithoutFramesPtsTheWorkFolderStaysEmpty) {
    const fs::path folder = scratch("nopts");
    MovieSpec spec;
    spec.frames = 5;
    const fs::path movie = writeRecording(folder, spec).front();
    fs::remove(folder / "frames.pts");
    const Outcome outcome = runChunkTask(movie);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(errorTextForm(outcome.error),
              "invalidRecording(\"path does not contain a 'frames.pts' file\", Optional(" +
                  fileURLText(folder) + "))");
    const fs::path work = movie.string() + "-chunkedTemp";
    ASSERT_TRUE(fs::is_directory(work));
    EXPECT_TRUE(fs::is_empty(work)) << "no log";
    EXPECT_FALSE(fs::exists(movie.string() + "-chunked"));
    EXPECT_FALSE(fs::exists(movie.string() + "-chunkedErr"));
}

// A failed run keeps its log and chunks in "-chunkedErr", ending with the
// error the completion got, and leaves an earlier good result alone.
TEST(MovieChunkTask, AFailureKeepsItsLogAndTheEarlierResult) {
    const fs::path folder = scratch("failure");
    MovieSpec spec;
    spec.frames = 30;
    const fs::path movie = writeRecording(folder, spec).front();
    const Outcome good = runChunkTask(movie);
    ASSERT_FALSE(good.error);
    const fs::path result = movie.string() + "-chunked";
    const auto goodFiles = fileNames(result);

    spec.pts = [](int k) { return 5 * k; };  // stops short of the last position
    fs::remove(movie);
    writeMovie(movie, spec);
    const Outcome failed = runChunkTask(movie);
    ASSERT_TRUE(failed.error);
    const std::string errorText = errorTextForm(failed.error);
    EXPECT_NE(errorText.find("Max PTS from 'frames.pts' 290 > max PTS from mov file 145"), std::string::npos);
    const fs::path errFolder = movie.string() + "-chunkedErr";
    const auto lines = logLines(errFolder / "log");
    EXPECT_EQ(lines.back(), errorText);
    EXPECT_EQ(lines.front(), "-1, -, Chunking from: " + movie.string());
    EXPECT_EQ(fileNames(result), goodFiles) << "the earlier result stays";
    EXPECT_FALSE(fs::exists(movie.string() + "-chunkedTemp"));
}

TEST(MovieChunkTask, AShortMovieSucceedsWithATruncationLine) {
    const fs::path folder = scratch("short");
    MovieSpec spec;
    spec.frames = 12;
    const fs::path movie = writeRecording(folder, spec, {ResolutionSpecifier::small}, frameTimes(15)).front();
    const Outcome outcome = runChunkTask(movie);
    ASSERT_FALSE(outcome.error) << errorTextForm(outcome.error);
    const auto lines = logLines(movie.string() + "-chunked/log");
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "-1, " + fileURLText(movie) + ", Unexpected end of file, truncating output"),
              lines.end());
}

}  // namespace
