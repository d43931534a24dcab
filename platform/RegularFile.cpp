#include "platform/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace platform {

std::string OpenedRegularFile::why() const {
    if (notRegular) return "is not a regular file";
    return "cannot be read: " + std::string(std::strerror(error));
}

OpenedRegularFile openRegularFile(const std::string& path) {
    OpenedRegularFile opened;
    // Non-blocking, so a FIFO opens at once instead of waiting for a writer;
    // the type is then checked on what was opened, not on the name.
    opened.fd = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!opened.fd) {
        opened.error = errno;
        return opened;
    }
    struct stat status {};
    if (::fstat(opened.fd.get(), &status) != 0) {
        opened.error = errno;
        opened.fd.reset();
        return opened;
    }
    if (!S_ISREG(status.st_mode)) {
        opened.notRegular = true;
        opened.fd.reset();
        return opened;
    }
    // Reads of a regular file never wait; the flag is cleared all the same.
    ::fcntl(opened.fd.get(), F_SETFL, ::fcntl(opened.fd.get(), F_GETFL) & ~O_NONBLOCK);
    return opened;
}

}  // namespace platform
