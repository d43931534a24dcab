#pragma once

#include <cstdarg>

namespace mnemix {

// Sends FFmpeg's messages to the process's log as whole lines in the
// category "MnemixKit.FFmpeg", instead of FFmpeg printing pieces of lines
// to standard error between the log's own lines. Errors and warnings keep
// their level; FFmpeg's informational output (stream descriptions) is
// logged at debug level. Safe to call more than once.
void installFFmpegLogging();

// The receiver installFFmpegLogging gives FFmpeg; other receivers hand on
// what they do not take. Thread-safe: pieces of a line are gathered per
// thread.
void ffmpegLogToQt(void* context, int level, const char* format, va_list arguments);

}  // namespace mnemix
