#include "recordings/FrameExport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <system_error>

namespace tavrinox {

namespace {

// Creates `path` with the bytes, failing when anything already has the
// name; a part written before a failure is removed again.
std::optional<std::string> createFile(const std::filesystem::path& path, const char* data, std::size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return path.string() + ": " + std::strerror(errno);
    std::size_t written = 0;
    int error = 0;
    while (written < size) {
        const ssize_t n = ::write(fd, data + written, size - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    if (!error && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && !error) error = errno;
    if (!error) return std::nullopt;
    ::unlink(path.c_str());
    return path.string() + ": " + std::strerror(error);
}

}  // namespace

std::string encodeExportFrames(const std::vector<ExportFrame>& frames) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& frame : frames) {
        nlohmann::ordered_json item;
        item["time"] = frame.time.timeIntervalSinceReferenceDate();
        if (frame.title) item["title"] = *frame.title;
        if (frame.app) item["app"] = *frame.app;
        item["id"] = frame.id;
        list.push_back(std::move(item));
    }
    // Window titles are other programs' text: invalid UTF-8 is replaced
    // rather than failing the whole index.
    return list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<std::string> FrameExport::unusableFolderReason(const std::filesystem::path& folder) {
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) return "\"" + folder.string() + "\" is not a folder";
    std::filesystem::directory_iterator entries(folder, error);
    if (error) return "\"" + folder.string() + "\" cannot be read: " + error.message();
    if (entries != std::filesystem::directory_iterator())
        return "\"" + folder.string() + "\" is not empty: the export needs an empty folder";
    return std::nullopt;
}

bool FrameExport::add(const QByteArray& png, mnemix::Date time, std::optional<std::string> title,
                      std::optional<std::string> app) {
    const std::int64_t id = lastScreenshotID_ + 1;
    if (auto error = createFile(folder_ / (std::to_string(id) + ".png"), png.constData(),
                                static_cast<std::size_t>(png.size()))) {
        std::printf("%s\n", error->c_str());
        std::fflush(stdout);
        return false;
    }
    frames_.push_back(ExportFrame{time, std::move(title), std::move(app), id});
    lastScreenshotID_ = id;
    return true;
}

std::optional<std::string> FrameExport::finish() const {
    const std::string json = encodeExportFrames(frames_);
    return createFile(folder_ / "frames.json", json.data(), json.size());
}

}  // namespace tavrinox
