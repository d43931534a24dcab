#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace mnemix::storageutil {

// The command-line storage tool. With `checkT52MAIN` set it returns at once
// unless T52MAIN is "CloudStorageUtil"; otherwise it runs one command and
// ends the process: 0 done, 1 "Password is required", 255 failed.
void RunCloudStorageUtilMainIfRequested(bool checkT52MAIN, int argc, char** argv);

// Where a progress bar is drawn.
class OutputBuffer {
public:
    virtual ~OutputBuffer() = default;
    virtual void write(const std::string& text) = 0;
    // Back to the start of the current line.
    virtual void clearLine() = 0;
};

// A stream as output; the line is cleared with a carriage return.
class FileOutput : public OutputBuffer {
public:
    explicit FileOutput(std::FILE* file) : file_(file) {}
    void write(const std::string& text) override;
    void clearLine() override;

private:
    std::FILE* file_;
};

// "[<cells>-...] <percent>% (<count>/<total>) <info>", redrawn in place.
struct ProgressBar {
    std::int64_t width = 60;
    OutputBuffer& output;

    explicit ProgressBar(OutputBuffer& out) : output(out) {}
    // A total of 0, or a count outside 0 to total, draws a bar clamped to
    // its ends.
    void render(std::int64_t count, std::int64_t total, const std::string& info);
};

}  // namespace mnemix::storageutil
