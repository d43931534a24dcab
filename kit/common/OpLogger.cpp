#include "common/OpLogger.h"

#include <fmt/format.h>

#include <cstdio>

#include "common/Date.h"
#include "common/DateFormatting.h"

namespace mnemix {

std::string opLogLine(double start, double end, const std::string& text) {
    return fmt::format("{} {:.3f}ms {}", asSortableDate(Date::fromTimeIntervalSinceReferenceDate(start)),
                       (end - start) * 1000.0, text);
}

OpLogger defaultOpLogger() {
    return [](double start, double end, const std::string& text) {
        const std::string line = opLogLine(start, end, text) + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    };
}

}  // namespace mnemix
