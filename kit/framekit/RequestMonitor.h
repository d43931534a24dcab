#pragma once

#include <QColor>
#include <QObject>
#include <QUuid>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framekit/FrameReader.h"

namespace mnemix {

// One cloud fetch of a frame reader, as the request monitor saw it.
struct RequestRecord {
    QUuid id = QUuid::createUuid();
    std::string path;
    bool complete = false;
    std::optional<std::string> lastError;
    double startTime = 0;  // seconds, absolute
    std::optional<double> endTime;
    std::int64_t dataSize = 0;

    std::optional<double> duration() const;
    // Bytes per second, only for a timed download (ended, lasted, delivered).
    std::optional<double> downloadSpeed() const;
    // Red for a failed fetch.
    QColor color() const;
    // The list identity is `id`; the history compares path and state.
    bool operator==(const RequestRecord& other) const {
        return path == other.path && complete == other.complete;
    }
};

struct ResolutionStats {
    std::string resolution;
    std::int64_t count = 0;
    std::int64_t totalSize = 0;
    std::int64_t avgSize = 0;
    double avgSpeed = 0;
};

// Bytes per second; verySlow ≤ slow ≤ fast ≤ veryFast.
struct SpeedThresholds {
    double veryFast = 0;
    double fast = 0;
    double slow = 0;
    double verySlow = 0;
};

struct SpeedIndicator {
    std::string symbol;
    QColor color;
};

// The resolution label of a request path.
using GetResolution = std::function<std::string(const std::string& path)>;

// The history of a frame reader's cloud fetches while it is active: it
// replaces the reader's fetch callback on start() and puts the previous
// one back on stop(), which also empties the history. Events come on the
// server's threads and are applied on the main thread in their order.
// Main thread only otherwise.
class RequestMonitor : public QObject {
    Q_OBJECT

public:
    explicit RequestMonitor(FrameReader& frameReader, QObject* parent = nullptr);
    ~RequestMonitor() override;

    FrameReader& frameReader() const { return frameReader_; }
    // Newest first.
    const std::vector<RequestRecord>& requests() const { return requests_; }
    // Tells `requestsChanged` unless the list compares equal.
    void setRequests(std::vector<RequestRecord> requests);
    bool isActive() const { return *active_; }

    void start();
    void stop();

    // Over the complete fetches without failure, per resolution label in
    // ascending order.
    std::vector<ResolutionStats> calculateStats(const GetResolution& getResolution) const;
    // Percentiles of the timed downloads (of one resolution when given);
    // none for fewer than three.
    std::optional<SpeedThresholds> calculateSpeedThresholds(const std::optional<std::string>& resolution,
                                                            const GetResolution& getResolution) const;
    SpeedIndicator getSpeedIndicator(const RequestRecord& record, const GetResolution& getResolution) const;

    // "rec/half/seg12" for "rec-1512x982/_segs_/movie-half-7/seg12.m4s".
    static std::optional<std::string> shortLabel(const std::string& path);
    // The short label, else the last two components, else the path.
    static std::string displayPath(const std::string& path);
    // "-", "%.1f MiB/s", "%.0f KiB/s" or "%.0f B/s".
    static std::string speedText(std::optional<double> bytesPerSecond);
    // "high", "half", "small" or "other".
    static std::string defaultGetResolution(const std::string& path);

signals:
    void requestsChanged();

private:
    void apply(const std::string& path, const FrameReader::CloudStatus& status);

    FrameReader& frameReader_;
    std::vector<RequestRecord> requests_;
    // Read by the hook on the server's threads; the main thread's check
    // before each change decides.
    std::shared_ptr<std::atomic<bool>> active_ = std::make_shared<std::atomic<bool>>(false);
    std::optional<FrameReader::LoadFromCloudCallback> previousCallback_;
};

}  // namespace mnemix
