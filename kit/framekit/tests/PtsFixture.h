#pragma once

#include <QTemporaryDir>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ptsfixture {

// A temporary folder for recording folders, timestamp files and movies.
class Folder {
public:
    Folder() { path_ = tmp_.path().toStdString(); }
    const std::string& path() const { return path_; }

    // Native int64 entries followed by `extraBytes` stray bytes.
    std::string pts(const std::string& relative, const std::vector<std::int64_t>& entries,
                    std::size_t extraBytes = 0) const {
        std::string bytes(reinterpret_cast<const char*>(entries.data()),
                          entries.size() * sizeof(std::int64_t));
        bytes.append(extraBytes, '\x7f');
        return file(relative, bytes);
    }

    std::string file(const std::string& relative, const std::string& content = "") const {
        const std::filesystem::path full = std::filesystem::path(path_) / relative;
        std::filesystem::create_directories(full.parent_path());
        std::ofstream(full, std::ios::binary) << content;
        return full.string();
    }

private:
    QTemporaryDir tmp_;
    std::string path_;
};

// A playlist with one segment per (duration, uri).
inline std::string playlist(const std::vector<std::pair<double, std::string>>& segments) {
    std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
    for (const auto& [duration, uri] : segments)
        text += "#EXTINF:" + std::to_string(duration) + ",\n" + uri + "\n";
    return text + "#EXT-X-ENDLIST\n";
}

}  // namespace ptsfixture
