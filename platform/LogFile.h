#pragma once

#include <QtGlobal>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// What happens to a process's own standard output and error once it logs to
// the file.
enum class StandardStreams {
    // Left as they are; log lines go to standard error and to the file.
    keep,
    // When standard error goes to the null device (a child nobody reads),
    // both streams are pointed at the log file, so what is written past the
    // log handler (sanitizer reports, library messages, an abort's reason)
    // is kept too. Log lines are then written once, to the file.
    captureWhenDiscarded,
};

struct LogFileSettings {
    std::filesystem::path path;           // empty: defaultLogFilePath()
    std::uint64_t maximumSize = 8 << 20;  // bytes of one file before it is rotated
    int keptFiles = 2;                    // "<name>.1" ... "<name>.<keptFiles>"
    std::filesystem::path events;         // empty: "events.jsonl" beside the log file
};

// $XDG_STATE_HOME/Pilvar/Pilvar.log, else ~/.local/state/Pilvar/Pilvar.log.
std::filesystem::path defaultLogFilePath();

// One log file for the app, the recorder and the rendezvous agent. Each
// process appends whole lines with one write each, so lines of several
// processes never interleave; the file is 0600 in a 0700 folder. A file
// that grows past its size is renamed to "<name>.1" (older ones move up,
// the oldest goes) by whichever process notices first; the others follow to
// the new file at their next line. A fatal signal (SIGSEGV, SIGABRT, ...)
// leaves a last line naming it before the process ends, and so does a
// fatal message; both also leave a "fatal" event in the events file
// ({"level":"fatal","message":"<role> ended by SIGSEGV",...}).
//
// Lines: "2025-06-01 12:34:56.789 recorder[4242] [category] level: text";
// the lines of a multi-line text after the first are indented by four spaces.
//
// Returns false when the file cannot be opened; logging then goes on as
// before. Safe to call once per process; a second call changes nothing.
bool openLogFile(const std::string& role, StandardStreams streams = StandardStreams::keep,
                 LogFileSettings settings = {});

// From now on an exit() that comes before expectEnd() leaves a last line and
// a fatal event naming it: the end of a process that a library ended
// behind its back.
void reportUnexpectedExit();
void expectEnd();

// Whether lines go to the file, and whether the standard streams were
// captured.
bool logFileIsOpen();
bool logFileCapturesStandardStreams();

// Appends one formatted line for the record, unless it is a debug line; the
// log handler calls this.
void writeToLogFile(QtMsgType type, const std::string& category, const std::string& message);

// "debug", "info", "warning", "error", "fault".
const char* logLevelName(QtMsgType type);

// One record of the log file: when it was written (seconds since 1970) and
// its text, continuation lines joined by line breaks.
struct LogFileRecord {
    double time = 0;
    std::string message;
};

// The records of a subsystem (the categories "<subsystem>.<name>") written
// at or after `since`, oldest first, from the file and the one rotated
// before it; none when neither can be read.
std::optional<std::vector<LogFileRecord>> readLogFileRecords(const std::filesystem::path& file,
                                                             const std::string& subsystem, double since);

}  // namespace platform
