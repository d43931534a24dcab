#include "storage/ContainedPath.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <sstream>
#include <system_error>
#include <vector>

#include "common/Failure.h"

namespace mnemix {

namespace {

std::vector<std::string> componentsOf(const std::string& relative) {
    std::vector<std::string> parts;
    std::istringstream in(relative);
    std::string part;
    while (std::getline(in, part, '/'))
        if (!part.empty()) parts.push_back(part);
    return parts;
}

}  // namespace

bool isContainedPath(const std::string& relative) {
    if (relative.empty() || relative.front() == '/') return false;
    const auto parts = componentsOf(relative);
    if (parts.empty()) return false;
    for (const auto& part : parts)
        if (part == "." || part == "..") return false;
    return true;
}

UniqueFd openContainedFolder(const std::string& root, const std::string& relative) {
    UniqueFd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) throw std::system_error(errno, std::generic_category(), "cannot open " + root);
    if (relative.empty() || relative == ".") return folder;
    if (!isContainedPath(relative)) throw TextError("'" + relative + "' is not a path inside " + root);
    for (const auto& part : componentsOf(relative)) {
        if (::mkdirat(folder.get(), part.c_str(), 0755) != 0 && errno != EEXIST)
            throw std::system_error(errno, std::generic_category(), "cannot make " + root + "/" + relative);
        UniqueFd next(::openat(folder.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            if (errno == ELOOP || errno == ENOTDIR)
                throw TextError("'" + relative + "' passes a link or a file inside " + root);
            throw std::system_error(errno, std::generic_category(), "cannot open " + root + "/" + relative);
        }
        folder = std::move(next);
    }
    return folder;
}

std::string folderPathOf(const UniqueFd& folder) {
    return "/proc/self/fd/" + std::to_string(folder.get());
}

}  // namespace mnemix
