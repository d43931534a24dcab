#include "common/FFmpegLog.h"

extern "C" {
#include <libavutil/log.h>
}

#include <QLoggingCategory>
#include <mutex>
#include <string>

namespace mnemix {
namespace {

Q_LOGGING_CATEGORY(ffmpegLog, "MnemixKit.FFmpeg")

struct PendingLine {
    std::string text;
    int level = AV_LOG_INFO;
    int printPrefix = 1;
};

void emitLine(int level, const std::string& text) {
    if (text.empty()) return;
    if (level <= AV_LOG_ERROR)
        qCCritical(ffmpegLog, "%s", text.c_str());
    else if (level <= AV_LOG_WARNING)
        qCWarning(ffmpegLog, "%s", text.c_str());
    else
        qCDebug(ffmpegLog, "%s", text.c_str());
}

}  // namespace

void ffmpegLogToQt(void* context, int level, const char* format, va_list arguments) {
    if (level > av_log_get_level()) return;
    thread_local PendingLine pending;
    char piece[1024];
    va_list copy;
    va_copy(copy, arguments);
    // The prefix ("[mov @ 0x...] ") goes before the first piece of a line.
    av_log_format_line2(context, level, format, copy, piece, sizeof piece, &pending.printPrefix);
    va_end(copy);
    if (pending.text.empty()) pending.level = level;
    pending.text += piece;
    for (std::size_t end; (end = pending.text.find('\n')) != std::string::npos;) {
        std::string line = pending.text.substr(0, end);
        while (!line.empty() && line.back() == '\r') line.pop_back();
        emitLine(pending.level, line);
        pending.text.erase(0, end + 1);
        pending.level = level;
    }
}

void installFFmpegLogging() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(ffmpegLogToQt); });
}

}  // namespace mnemix
