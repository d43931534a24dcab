#pragma once

#include <QObject>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/MainTimer.h"

namespace mnemix {

// The own process's resource usage. Times in nanoseconds, sizes in bytes.
// Linux has no billed or serviced system time and no per-process
// instruction or cycle count without perf events, so those stay 0.
struct RusageInfo {
    std::uint64_t ri_user_time = 0;
    std::uint64_t ri_system_time = 0;
    std::uint64_t ri_resident_size = 0;
    std::uint64_t ri_phys_footprint = 0;  // anonymous resident memory plus swapped-out memory
    std::uint64_t ri_diskio_bytesread = 0;
    std::uint64_t ri_diskio_byteswritten = 0;
    std::uint64_t ri_billed_system_time = 0;
    std::uint64_t ri_serviced_system_time = 0;
    std::uint64_t ri_instructions = 0;
    std::uint64_t ri_cycles = 0;

    // Read from getrusage and /proc/self/{status,io}; none when getrusage fails.
    static std::optional<RusageInfo> current();

    std::uint64_t cpuTotal() const { return ri_user_time + ri_system_time; }

    // "time:user_time:1200, time:system_time:..." in table order.
    std::string description() const;

    using Field = std::uint64_t RusageInfo::*;
    // The fixed (key, field) table shared by the description and the snapshot.
    static const std::array<std::pair<const char*, Field>, 10>& table();
};

// The C allocator's settings for a long-running process that decodes
// pictures on many threads: large blocks are mapped on their own and go back
// to the system when freed, and a few arenas hold what threads free. Called
// once at start, before threads are made.
void configureAllocator();

// Gives the memory the allocator holds free back to the system, on a worker
// of its own: for a moment when much was just freed and nothing waits, such
// as a closed window.
void returnFreedMemory();

// While it lives, the memory the allocator holds free goes back to the
// system half a second after the last of a run of top-level widgets (not
// menus or tooltips) was hidden: a closed window's pictures and buffers are freed as it goes, after
// any earlier give-back. Watches the whole application from the main thread;
// made after the application object. `giveBack` is returnFreedMemory unless
// given, `timers` is for tests.
class FreedMemoryOnHide : public QObject {
public:
    static constexpr double delay = 0.5;

    explicit FreedMemoryOnHide(std::function<void()> giveBack = {}, MainTimerFactory timers = {});
    ~FreedMemoryOnHide() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::unique_ptr<MainTimer> timer_;
};

}  // namespace mnemix
