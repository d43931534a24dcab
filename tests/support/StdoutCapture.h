#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

// This process's standard output, file descriptor 1 itself (so lines that
// other threads or the C library write are caught too), into a file while
// the capture lives.
class StdoutCapture {
public:
    StdoutCapture() {
        std::fflush(stdout);
        saved_ = ::dup(1);
        const int fd = ::open(path().c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
        ::dup2(fd, 1);
        ::close(fd);
    }
    ~StdoutCapture() {
        std::fflush(stdout);
        ::dup2(saved_, 1);
        ::close(saved_);
    }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    std::string text() const {
        std::fflush(stdout);
        std::ifstream in(path());
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    bool contains(const std::string& line) const { return text().find(line) != std::string::npos; }

private:
    std::string path() const { return dir_.filePath("stdout").toStdString(); }
    QTemporaryDir dir_;
    int saved_ = -1;
};

}  // namespace testsupport
