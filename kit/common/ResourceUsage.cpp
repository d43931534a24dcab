#include "common/ResourceUsage.h"

#include <malloc.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>
#include <fstream>
#include <sstream>
#include <vector>

#include "common/DispatchQueue.h"

namespace mnemix {
namespace {

std::uint64_t nanoseconds(const timeval& tv) {
    return static_cast<std::uint64_t>(tv.tv_sec) * 1'000'000'000ull +
           static_cast<std::uint64_t>(tv.tv_usec) * 1000ull;
}

// Reads "Name:   <number> [kB]" lines of a /proc file; missing keys give 0.
struct ProcFields {
    explicit ProcFields(const char* file) {
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line)) {
            const auto colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::istringstream rest(line.substr(colon + 1));
            std::uint64_t value = 0;
            std::string unit;
            if (!(rest >> value)) continue;
            rest >> unit;
            if (unit == "kB") value *= 1024;
            fields.emplace_back(line.substr(0, colon), value);
        }
        readable = static_cast<bool>(in.eof()) && !fields.empty();
    }
    std::uint64_t operator[](const std::string& key) const {
        for (auto& [name, value] : fields)
            if (name == key) return value;
        return 0;
    }
    bool readable = false;
    std::vector<std::pair<std::string, std::uint64_t>> fields;
};

}  // namespace

const std::array<std::pair<const char*, RusageInfo::Field>, 10>& RusageInfo::table() {
    static const std::array<std::pair<const char*, Field>, 10> rows{{
        {"time:user_time", &RusageInfo::ri_user_time},
        {"time:system_time", &RusageInfo::ri_system_time},
        {"size:resident_size", &RusageInfo::ri_resident_size},
        {"size:phys_footprint", &RusageInfo::ri_phys_footprint},
        {"size:diskio_bytesread", &RusageInfo::ri_diskio_bytesread},
        {"size:diskio_byteswritten", &RusageInfo::ri_diskio_byteswritten},
        {"time:billed_system_time", &RusageInfo::ri_billed_system_time},
        {"time:serviced_system_time", &RusageInfo::ri_serviced_system_time},
        {"count:instructions", &RusageInfo::ri_instructions},
        {"count:ri_cycles", &RusageInfo::ri_cycles},
    }};
    return rows;
}

std::optional<RusageInfo> RusageInfo::current() {
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) != 0) return std::nullopt;
    RusageInfo info;
    info.ri_user_time = nanoseconds(usage.ru_utime);
    info.ri_system_time = nanoseconds(usage.ru_stime);

    const ProcFields status("/proc/self/status");
    info.ri_resident_size = status["VmRSS"];
    info.ri_phys_footprint = status["RssAnon"] + status["VmSwap"];

    const ProcFields io("/proc/self/io");
    if (io.readable) {
        info.ri_diskio_bytesread = io["read_bytes"];
        info.ri_diskio_byteswritten = io["write_bytes"];
    } else {
        // Block counts are in 512-byte units.
        info.ri_diskio_bytesread = static_cast<std::uint64_t>(usage.ru_inblock) * 512;
        info.ri_diskio_byteswritten = static_cast<std::uint64_t>(usage.ru_oublock) * 512;
    }
    return info;
}

std::string RusageInfo::description() const {
    std::string text;
    for (auto& [key, field] : table()) {
        if (!text.empty()) text += ", ";
        text += key;
        text += ":";
        text += std::to_string(this->*field);
    }
    return text;
}

// A decoded frame is 8 MB at 1920 x 1080, a half rendition's 2 MB. Fixed,
// the threshold no longer climbs after the first such block is freed, which
// put later pictures inside the arenas, where they stay as holes.
constexpr int mappedBlockBytes = 512 * 1024;
// Each thread that allocates may otherwise get an arena of its own (eight per
// core), each keeping what was freed in it.
constexpr int allocatorArenas = 4;

void configureAllocator() {
    mallopt(M_MMAP_THRESHOLD, mappedBlockBytes);
    mallopt(M_ARENA_MAX, allocatorArenas);
}

void returnFreedMemory() {
    static DispatchQueue queue("memoryTrim");
    queue.async([] { malloc_trim(0); });
}

FreedMemoryOnHide::FreedMemoryOnHide(std::function<void()> giveBack, MainTimerFactory timers) {
    if (!giveBack) giveBack = returnFreedMemory;
    timer_ = timers ? timers(std::move(giveBack)) : makeQtMainTimer(std::move(giveBack));
    if (auto* app = QCoreApplication::instance()) app->installEventFilter(this);
}

FreedMemoryOnHide::~FreedMemoryOnHide() {
    if (auto* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

bool FreedMemoryOnHide::eventFilter(QObject* watched, QEvent* event) {
    // A window's children are hidden with it; the window alone counts. Menus
    // and tooltips come and go all the time and free little.
    if (event->type() != QEvent::Hide || !watched->isWidgetType()) return false;
    const auto* widget = static_cast<QWidget*>(watched);
    const Qt::WindowType type = widget->windowType();
    if (widget->isWindow() && type != Qt::Popup && type != Qt::ToolTip) timer_->start(delay);
    return false;
}

}  // namespace mnemix
