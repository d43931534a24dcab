#pragma once

#include <string>

#include "platform/UniqueFd.h"

namespace platform {

// A file of the app's own opened to be read, when it is a regular file (a
// link to one is followed). A FIFO, a device or a folder in its place is
// refused without blocking on it: opening a FIFO to read waits for a writer.
struct OpenedRegularFile {
    UniqueFd fd;
    // The open's errno when it failed (ENOENT: nothing there).
    int error = 0;
    // Set when something else than a regular file is there.
    bool notRegular = false;
    // Why it is not open, to follow the file's name: "is not a regular
    // file", "cannot be read: <reason>".
    std::string why() const;
};
OpenedRegularFile openRegularFile(const std::string& path);

}  // namespace platform
