#include "communicator/CommunicatorLog.h"

#include <cstdio>
#include <mutex>

namespace ostrivan {

Q_LOGGING_CATEGORY(xpcCategory, "OstrivanProcessCommunicator.OstrivanXPC", QtInfoMsg)

const QLoggingCategory& xpcLog() {
    return xpcCategory();
}

void printLine(const std::string& line) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace ostrivan
