#include "framekit/RequestMonitor.h"

#include <QPointer>
#include <algorithm>
#include <cstdio>
#include <map>

#include "common/Date.h"
#include "common/MainThread.h"
#include "common/Path.h"

namespace mnemix {

namespace {

double now() {
    return Date::now().sinceReference;
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The non-empty pieces between the "/".
std::vector<std::string> pieces(const std::string& path) {
    std::vector<std::string> parts = Path::components(path);
    std::erase(parts, "/");
    return parts;
}

QColor secondary(double opacity) {
    QColor color(Qt::gray);
    color.setAlphaF(static_cast<float>(opacity));
    return color;
}

}  // namespace

std::optional<double> RequestRecord::duration() const {
    if (!endTime) return std::nullopt;
    return *endTime - startTime;
}

std::optional<double> RequestRecord::downloadSpeed() const {
    const auto lasted = duration();
    if (!lasted || *lasted <= 0 || dataSize <= 0) return std::nullopt;
    return static_cast<double>(dataSize) / *lasted;
}

QColor RequestRecord::color() const {
    return lastError ? QColor(Qt::red) : QColor(Qt::black);
}

RequestMonitor::RequestMonitor(FrameReader& frameReader, QObject* parent)
    : QObject(parent), frameReader_(frameReader) {}

RequestMonitor::~RequestMonitor() {
    // A hook left in the reader does nothing from now on.
    *active_ = false;
}

void RequestMonitor::setRequests(std::vector<RequestRecord> requests) {
    const bool same = requests == requests_;
    requests_ = std::move(requests);
    if (!same) emit requestsChanged();
}

void RequestMonitor::start() {
    *active_ = true;
    previousCallback_ = frameReader_.loadFromCloudCallback();
    frameReader_.setLoadFromCloudCallback(
        [active = active_, self = QPointer(this)](const std::string& path,
                                                  const FrameReader::CloudStatus& status) {
            if (!*active) return;
            runOnMain([self, path, status] {
                if (self && self->isActive()) self->apply(path, status);
            });
        });
}

void RequestMonitor::stop() {
    *active_ = false;
    setRequests({});
    frameReader_.setLoadFromCloudCallback(previousCallback_ ? *previousCallback_
                                                            : FrameReader::LoadFromCloudCallback{});
    previousCallback_.reset();
}

void RequestMonitor::apply(const std::string& path, const FrameReader::CloudStatus& status) {
    using Kind = FrameReader::CloudStatus::Kind;
    std::vector<RequestRecord> next = requests_;
    if (status.kind == Kind::started) {
        RequestRecord record;
        record.path = path;
        record.startTime = now();
        next.insert(next.begin(), std::move(record));
        return setRequests(std::move(next));
    }
    const auto running = std::find_if(next.begin(), next.end(), [&](const RequestRecord& record) {
        return record.path == path && !record.complete;
    });
    if (running == next.end()) return;
    if (status.kind == Kind::done && status.size <= 0) {
        next.erase(running);
    } else {
        running->complete = true;
        running->endTime = now();
        if (status.kind == Kind::done)
            running->dataSize = status.size;
        else
            running->lastError = status.error;
    }
    setRequests(std::move(next));
}

std::vector<ResolutionStats> RequestMonitor::calculateStats(const GetResolution& getResolution) const {
    std::map<std::string, std::vector<const RequestRecord*>> groups;
    for (const RequestRecord& record : requests_)
        if (record.complete && !record.lastError) groups[getResolution(record.path)].push_back(&record);
    std::vector<ResolutionStats> rows;
    for (const auto& [resolution, records] : groups) {
        ResolutionStats row;
        row.resolution = resolution;
        row.count = static_cast<std::int64_t>(records.size());
        double speeds = 0;
        int timed = 0;
        for (const RequestRecord* record : records) {
            row.totalSize += record->dataSize;
            if (const auto speed = record->downloadSpeed()) {
                speeds += *speed;
                ++timed;
            }
        }
        row.avgSize = row.totalSize / row.count;
        row.avgSpeed = timed ? speeds / timed : 0;
        rows.push_back(std::move(row));
    }
    return rows;
}

std::optional<SpeedThresholds> RequestMonitor::calculateSpeedThresholds(
    const std::optional<std::string>& resolution, const GetResolution& getResolution) const {
    std::vector<double> speeds;
    for (const RequestRecord& record : requests_) {
        if (!record.complete || record.lastError || !record.endTime || *record.endTime <= record.startTime ||
            record.dataSize <= 0)
            continue;
        if (resolution && getResolution(record.path) != *resolution) continue;
        speeds.push_back(*record.downloadSpeed());
    }
    const std::size_t n = speeds.size();
    if (n < 3) return std::nullopt;
    std::sort(speeds.begin(), speeds.end());
    const double p10 = speeds[n / 10], p25 = speeds[n / 4], p75 = speeds[3 * n / 4],
                 p90 = speeds[std::min(9 * n / 10, n - 1)];
    return SpeedThresholds{std::max(1.5 * p75, p90), p75, p25, std::min(0.5 * p25, p10)};
}

SpeedIndicator RequestMonitor::getSpeedIndicator(const RequestRecord& record,
                                                 const GetResolution& getResolution) const {
    const auto thresholds = calculateSpeedThresholds(getResolution(record.path), getResolution);
    const auto lasted = record.duration();
    if (!lasted || *lasted <= 0 || record.dataSize < 1 || !thresholds) return {"•", secondary(0.5)};
    const double speed = *record.downloadSpeed();
    if (speed >= thresholds->veryFast) return {"⚡", QColor(Qt::darkGreen)};
    if (speed <= thresholds->verySlow) return {"🐢", QColor(Qt::red)};
    if (speed <= thresholds->slow) return {"⚠\xEF\xB8\x8F", QColor(255, 140, 0)};
    return {"➖", secondary(0.6)};
}

std::optional<std::string> RequestMonitor::shortLabel(const std::string& path) {
    const std::vector<std::string> parts = pieces(startsWith(path, "./") ? path.substr(2) : path);
    if (parts.size() < 2) return std::nullopt;
    std::string recording = parts.front();
    if (const auto dash = recording.rfind('-');
        dash != std::string::npos && contains(recording.substr(dash + 1), "x"))
        recording.resize(dash);
    const auto movie = std::find_if(parts.begin(), parts.end(),
                                    [](const std::string& p) { return startsWith(p, "movie-"); });
    if (movie == parts.end()) return std::nullopt;
    std::string resolution;
    for (const char* name : {"high", "half", "small"})
        if (startsWith(*movie, std::string("movie-") + name)) {
            resolution = name;
            break;
        }
    if (resolution.empty()) return std::nullopt;
    const std::string& last = parts.back();
    std::string segment;
    if (startsWith(last, "init.")) {
        segment = "init";
    } else if (startsWith(last, "seg")) {
        segment = last.substr(0, last.find('.'));
    } else {
        return std::nullopt;
    }
    return recording + "/" + resolution + "/" + segment;
}

std::string RequestMonitor::displayPath(const std::string& path) {
    if (auto label = shortLabel(path)) return *label;
    const std::vector<std::string> parts = pieces(path);
    if (parts.size() >= 2) return parts[parts.size() - 2] + "/" + parts.back();
    return path;
}

std::string RequestMonitor::speedText(std::optional<double> bytesPerSecond) {
    if (!bytesPerSecond) return "-";
    char text[64];
    const double speed = *bytesPerSecond;
    if (speed >= 1048576)
        std::snprintf(text, sizeof text, "%.1f MiB/s", speed / 1048576);
    else if (speed >= 1024)
        std::snprintf(text, sizeof text, "%.0f KiB/s", speed / 1024);
    else
        std::snprintf(text, sizeof text, "%.0f B/s", speed);
    return text;
}

std::string RequestMonitor::defaultGetResolution(const std::string& path) {
    const std::string label = shortLabel(path).value_or("");
    for (const char* name : {"high", "half", "small"})
        if (contains(path, std::string("/movie-") + name) || contains(label, std::string("/") + name))
            return name;
    return "other";
}

}  // namespace mnemix
