#include "common/Measure.h"

#include <QLoggingCategory>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace mnemix {
namespace {

Q_LOGGING_CATEGORY(measurementsLog, "MnemixKit.Measurements")

bool exactlyTrue(const char* name) {
    const char* value = std::getenv(name);
    return value && std::strcmp(value, "true") == 0;
}

}  // namespace

bool Measure::logMeasure() {
    static const bool on = exactlyTrue("logMeasure");
    return on;
}

bool Measure::osLogMeasure() {
    static const bool on = exactlyTrue("osLogMeasure");
    return on;
}

std::string Measure::text(const char* name, const std::string& detail, double seconds) {
    return fmt::format("{}:{} took: {:.3f}ms", name, detail, seconds * 1000.0);
}

void Measure::finish(const char* name, const std::string& detail, std::chrono::steady_clock::time_point start) {
    if (!logMeasure() && !osLogMeasure()) return;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string line = text(name, detail, seconds);
    if (logMeasure()) std::printf("Measure: %s\n", line.c_str());
    if (osLogMeasure()) qCInfo(measurementsLog, "Measure: %s", line.c_str());
}

void Measure::async(const char* name, const std::string& detail,
                    const std::function<void(std::function<void()>)>& block) {
    const auto start = std::chrono::steady_clock::now();
    std::string nameCopy = name;
    block([nameCopy, detail, start] { finish(nameCopy.c_str(), detail, start); });
}

}  // namespace mnemix
