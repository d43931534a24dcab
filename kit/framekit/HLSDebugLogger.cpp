#include "framekit/HLSDebugLogger.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <new>

namespace mnemix {
namespace {

constexpr char reset[] = "\x1b[0m";
constexpr char green[] = "\x1b[32m";

std::string repeated(const char* piece, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += piece;
    return text;
}

// A decimal integer with an optional sign and digits only.
std::optional<int> integer(const char* text) {
    if (!text) return std::nullopt;
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty() || digits.front() == '+') return std::nullopt;
    int value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// The last 40 characters, padded on the right with blanks to 40.
std::string pathColumn(const std::string& path) {
    constexpr qsizetype width = 40;
    QList<uint> characters = QString::fromStdString(path).toUcs4();
    if (characters.size() > width) characters = characters.mid(characters.size() - width);
    QString text =
        QString::fromUcs4(reinterpret_cast<const char32_t*>(characters.constData()), characters.size());
    text += QString(width - characters.size(), u' ');
    return text.toStdString();
}

std::string now() {
    return QLocale().toString(QDateTime::currentDateTime(), QLocale::ShortFormat).toStdString();
}

}  // namespace

std::optional<HLSLogLevel> hlsLogLevel(int raw) {
    if (raw < 0 || raw > 5) return std::nullopt;
    return static_cast<HLSLogLevel>(raw);
}

const char* tag(HLSLogLevel level) {
    constexpr const char* tags[] = {"TRACE", "DEBUG", "INFO ", "WARN ", "ERROR", "PANIC"};
    return tags[static_cast<int>(level)];
}

const char* mark(HLSLogLevel level) {
    constexpr const char* marks[] = {"\U0001F50D",   "\U0001F41B", "\u2139\uFE0F",
                                     "\u26A0\uFE0F", "\u274C",     "\U0001F6A8"};
    return marks[static_cast<int>(level)];
}

const char* colour(HLSLogLevel level) {
    constexpr const char* colours[] = {"\x1b[90m", "\x1b[36m", "\x1b[32m",
                                       "\x1b[33m", "\x1b[31m", "\x1b[35m"};
    return colours[static_cast<int>(level)];
}

HLSDebugLogger::HLSDebugLogger() : HLSDebugLogger([](const char* name) { return std::getenv(name); }) {}

HLSDebugLogger::HLSDebugLogger(const Environment& environment) {
    timestamp_.setDateFormat("yyyy-MM-dd HH:mm:ss.SSS");
    const char* destination = environment("HLS_DEBUG");
    if (!destination || !*destination) return;
    const std::string path = destination;
    logPath_ = path;
    const char* colours = environment("HLS_DEBUG_COLORS");
    const bool device = path.find("/dev/") != std::string::npos;
    shouldUseColors_ = (colours && std::string_view(colours) == "1") || device;
    if (const auto raw = integer(environment("HLS_DEBUG_LEVEL")))
        minimumLevel_ = hlsLogLevel(*raw).value_or(HLSLogLevel::trace);

    if (!device) {
        namespace fs = std::filesystem;
        std::error_code error;
        const fs::path parent = fs::path(path).parent_path();
        if (!parent.empty()) fs::create_directories(parent, error);
        // Made without truncating, so earlier runs' lines stay.
        platform::UniqueFd created(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    }
    // Appending keeps each line whole when several threads write at once.
    fd_.reset(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    if (!fd_) return;

    write("\n" +
          framed("║  🎬 HLS Debug Session Started - " + now() + "   ║\n" + "║  📁 Log: " + pathColumn(path) +
                 "           ║\n" + "║  🎯 Level: " + tag(minimumLevel_) + " (" +
                 std::to_string(static_cast<int>(minimumLevel_)) + ")" + std::string(40, ' ') + "║\n"));
}

HLSDebugLogger::~HLSDebugLogger() {
    if (!fd_) return;
    write("\n" + framed("║  🏁 HLS Debug Session Ended - " + now() + "     ║\n"));
}

std::string HLSDebugLogger::framed(const std::string& rows) const {
    return std::string(shouldUseColors_ ? green : "") + "╔" + repeated("═", 62) + "╗\n" + rows + "╚" +
           repeated("═", 62) + "╝" + (shouldUseColors_ ? reset : "") + "\n";
}

void HLSDebugLogger::write(const std::string& text) const {
    while (::write(fd_.get(), text.data(), text.size()) < 0 && errno == EINTR) {
    }
}

void HLSDebugLogger::log(HLSLogLevel level, const std::string& message, const char*, const char*, int) const {
    if (!fd_ || static_cast<int>(level) < static_cast<int>(minimumLevel_)) return;
    std::string line;
    if (shouldUseColors_) line += colour(level);
    line += "[" + timestamp_.string(Date::now()) + "] " + mark(level) + " " + tag(level) + " " + message;
    if (shouldUseColors_) line += reset;
    line += "\n";
    write(line);
}

void HLSDebugLogger::log(const std::string& message) const {
    log(HLSLogLevel::info, message);
}

void HLSDebugLogger::trace(const std::string& message, const char* file, const char* function,
                           int line) const {
    log(HLSLogLevel::trace, message, file, function, line);
}
void HLSDebugLogger::debug(const std::string& message, const char* file, const char* function,
                           int line) const {
    log(HLSLogLevel::debug, message, file, function, line);
}
void HLSDebugLogger::info(const std::string& message, const char* file, const char* function,
                          int line) const {
    log(HLSLogLevel::info, message, file, function, line);
}
void HLSDebugLogger::warning(const std::string& message, const char* file, const char* function,
                             int line) const {
    log(HLSLogLevel::warning, message, file, function, line);
}
void HLSDebugLogger::error(const std::string& message, const char* file, const char* function,
                           int line) const {
    log(HLSLogLevel::error, message, file, function, line);
}
void HLSDebugLogger::panic(const std::string& message, const char* file, const char* function,
                           int line) const {
    log(HLSLogLevel::panic, message, file, function, line);
}

HLSDebugLogger& hlsDebugLogger() {
    // Lives for the whole process and is never destroyed, so no end banner
    // is written at exit (other statics may still log while exiting).
    alignas(HLSDebugLogger) static unsigned char storage[sizeof(HLSDebugLogger)];
    static HLSDebugLogger* const logger = ::new (storage) HLSDebugLogger();
    return *logger;
}

}  // namespace mnemix
