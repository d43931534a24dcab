#include "db/OldFormat.h"

#include <QFileInfo>
#include <algorithm>
#include <charconv>
#include <utility>

#include "common/SizeData.h"
#include "common/URLExtensions.h"
#include "common/JSONCoding.h"

namespace mnemix {

namespace {

nlohmann::ordered_json timeJSON(const CMTime& time) {
    nlohmann::ordered_json j;
    j["value"] = time.value;
    j["timescale"] = time.timescale;
    return j;
}

template <class T>
T integerAt(const nlohmann::json& j, const char* key) {
    const nlohmann::json& v = j.at(key);
    if (!v.is_number_integer())
        throw nlohmann::json::type_error::create(
            302, std::string("type must be an integer, but is ") + v.type_name(), &v);
    if (v.is_number_unsigned() ? !std::in_range<T>(v.get<std::uint64_t>())
                               : !std::in_range<T>(v.get<std::int64_t>()))
        throw nlohmann::json::out_of_range::create(406, std::string(key) + " is out of range", &v);
    return static_cast<T>(v.get<std::int64_t>());
}

CMTime timeAt(const nlohmann::json& j, const char* key) {
    const nlohmann::json& t = j.at(key);
    if (!t.is_object())
        throw nlohmann::json::type_error::create(
            302, std::string("type must be object, but is ") + t.type_name(), &t);
    return CMTime::make(integerAt<std::int64_t>(t, "value"), integerAt<std::int32_t>(t, "timescale"));
}

// "1920x1080" → {1920, 1080}
std::optional<std::pair<std::int64_t, std::int64_t>> frameSize(const std::string& key) {
    const auto x = key.find('x');
    if (x == std::string::npos) return std::nullopt;
    std::int64_t w = 0, h = 0;
    const char* end = key.data() + key.size();
    auto [wEnd, wErr] = std::from_chars(key.data(), key.data() + x, w);
    auto [hEnd, hErr] = std::from_chars(key.data() + x + 1, end, h);
    // Sizes of real frames; their product must stay far from overflowing.
    constexpr std::int64_t limit = 1 << 20;
    if (wErr != std::errc() || hErr != std::errc() || wEnd != key.data() + x || hEnd != end || w <= 0 ||
        h <= 0 || w > limit || h > limit)
        return std::nullopt;
    return std::pair{w, h};
}

QUrl child(const QUrl& folder, const QString& name) {
    QString path = folder.path();
    if (!path.endsWith('/')) path += '/';
    QUrl result = folder;
    result.setPath(path + name);
    return result;
}

OldFormat::FileInfo readSummary(const QUrl& url) {
    const Data bytes = contentOf(fileSystemPath(child(url, OldFormat::summaryFileName)));
    return OldFormat::FileInfo::fromData(bytes);
}

std::vector<MovieFile> listMovieFiles(const QUrl& url, const OldFormat::FileInfo& info) {
    std::vector<MovieFile> files;
    for (const auto& [key, name] : info.movieFiles) {
        // A name leading out of the folder is not one of its movie files.
        if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") continue;
        auto size = frameSize(key);
        if (!size) continue;
        MovieFile file{std::nullopt, url, name, size->first, size->second};
        const QFileInfo stat(QString::fromStdString(fileSystemPath(file.url())));
        if (stat.exists())
            file.modificationDate =
                Date::fromTimeIntervalSince1970(stat.lastModified().toMSecsSinceEpoch() / 1000.0);
        files.push_back(std::move(file));
    }
    return files;
}

}  // namespace

nlohmann::ordered_json OldFormat::FileInfo::encoded() const {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    if (fileName) j["fileName"] = *fileName;
    j["framesWritten"] = framesWritten;
    j["firstFrameCMTime"] = timeJSON(firstFrameCMTime);
    j["lastFrameCMTime"] = timeJSON(lastFrameCMTime);
    j["movieFiles"] = movieFiles;
    j["dataPoints"] = dataPoints;
    return j;
}

Data OldFormat::FileInfo::data() const {
    const std::string text = encoded().dump();
    return Data(text.begin(), text.end());
}

OldFormat::FileInfo OldFormat::FileInfo::decoded(const nlohmann::json& j) {
    FileInfo info;
    if (j.contains("fileName")) info.fileName = j.at("fileName").get<std::string>();
    info.framesWritten = integerAt<std::int32_t>(j, "framesWritten");
    info.firstFrameCMTime = timeAt(j, "firstFrameCMTime");
    info.lastFrameCMTime = timeAt(j, "lastFrameCMTime");
    info.movieFiles = j.at("movieFiles").get<std::map<std::string, std::string>>();
    info.dataPoints = j.at("dataPoints").get<std::string>();
    return info;
}

OldFormat::FileInfo OldFormat::FileInfo::fromData(std::span<const std::uint8_t> data) {
    return decoded(decodeJSON(data));
}

OldFormat::OldFormat(QUrl url)
    : url(std::move(url)),
      fileInfo(readSummary(this->url)),
      movieFiles(listMovieFiles(this->url, fileInfo)) {}

const QUrl& OldFormat::framePts2PosUrl() {
    if (!framePts2PosUrl_) framePts2PosUrl_ = child(url, frameIndexFileName);
    return *framePts2PosUrl_;
}

const std::optional<QUrl>& OldFormat::smallestUrl() {
    if (!smallestUrl_) {
        auto it = std::min_element(movieFiles.begin(), movieFiles.end());
        smallestUrl_ = it == movieFiles.end() ? std::nullopt : std::optional<QUrl>(it->url());
    }
    return *smallestUrl_;
}

const QUrl& OldFormat::highestUrl() {
    if (!highestUrl_) {
        auto it = std::max_element(movieFiles.begin(), movieFiles.end());
        highestUrl_ = it == movieFiles.end() ? QUrl() : it->url();
    }
    return *highestUrl_;
}

FrameIndexFile OldFormat::frameIndex() {
    return FrameIndexFile::read(fileSystemPath(framePts2PosUrl()));
}

}  // namespace mnemix
