#include "common/Path.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "common/ProcessHelpers.h"
#include "common/TextHelpers.h"

namespace mnemix {
namespace {

std::string stripTrailingSlashes(std::string text) {
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

const char* typeName(mode_t mode) {
    if (S_ISREG(mode)) return "NSFileTypeRegular";
    if (S_ISDIR(mode)) return "NSFileTypeDirectory";
    if (S_ISLNK(mode)) return "NSFileTypeSymbolicLink";
    if (S_ISCHR(mode)) return "NSFileTypeCharacterSpecial";
    if (S_ISBLK(mode)) return "NSFileTypeBlockSpecial";
    if (S_ISSOCK(mode)) return "NSFileTypeSocket";
    return "NSFileTypeUnknown";
}

std::uint64_t numberAttribute(const FileAttributes& attributes, const char* key) {
    auto it = attributes.find(key);
    if (it == attributes.end()) return 0;
    if (auto* value = std::get_if<std::uint64_t>(&it->second)) return *value;
    return 0;
}

// The resolved absolute path of a folder that can be entered.
std::string resolveFolder(const std::string& folder) {
    struct FreeDeleter {
        void operator()(char* p) const { std::free(p); }
    };
    std::unique_ptr<char, FreeDeleter> resolved(::realpath(folder.c_str(), nullptr));
    struct stat st {};
    if (!resolved || ::stat(resolved.get(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        ::access(resolved.get(), X_OK) != 0)
        throw TextError("chdir to " + folder + " failed");
    return resolved.get();
}

}  // namespace

std::string Path::currentDirectory() {
    std::string buffer(PATH_MAX, '\0');
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) return {};
        buffer.resize(buffer.size() * 2);
    }
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    return buffer;
}

Path Path::operator/(const std::string& component) const {
    if (text_.empty()) return Path(component);
    if (text_.back() == '/') return Path(text_ + component);
    return Path(text_ + "/" + component);
}

bool Path::exists() const {
    struct stat st {};
    return ::lstat(text_.c_str(), &st) == 0;
}

bool Path::isDirectory() const {
    struct stat st {};
    return ::stat(text_.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Path Path::dirname() const {
    // Like a file URL, a relative path counts from the current directory.
    std::string full = !text_.empty() && text_.front() == '/' ? text_ : currentDirectory() + "/" + text_;
    full = stripTrailingSlashes(full);
    const auto slash = full.rfind('/');
    if (slash == std::string::npos || slash == 0) return Path("/");
    return Path(stripTrailingSlashes(full.substr(0, slash)));
}

Path Path::filename() const {
    const std::string text = stripTrailingSlashes(text_);
    if (text == "/") return Path("/");
    const auto slash = text.rfind('/');
    return Path(slash == std::string::npos ? text : text.substr(slash + 1));
}

FileAttributes Path::attributes() const {
    struct stat st {};
    if (text_.empty() || ::lstat(text_.c_str(), &st) != 0) return {};
    const double mtime = static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
    return {
        {FileAttributeKey::type, std::string(typeName(st.st_mode))},
        {FileAttributeKey::size, static_cast<std::uint64_t>(st.st_size)},
        {FileAttributeKey::posixPermissions, static_cast<std::uint64_t>(st.st_mode & 07777)},
        {FileAttributeKey::referenceCount, static_cast<std::uint64_t>(st.st_nlink)},
        {FileAttributeKey::systemNumber, static_cast<std::uint64_t>(st.st_dev)},
        {FileAttributeKey::systemFileNumber, static_cast<std::uint64_t>(st.st_ino)},
        {FileAttributeKey::ownerAccountID, static_cast<std::uint64_t>(st.st_uid)},
        {FileAttributeKey::groupOwnerAccountID, static_cast<std::uint64_t>(st.st_gid)},
        {FileAttributeKey::modificationDate, Date::fromTimeIntervalSince1970(mtime)},
    };
}

std::uint64_t Path::size() const {
    return numberAttribute(attributes(), FileAttributeKey::size);
}

std::uint64_t Path::systemFileNumber() const {
    return numberAttribute(attributes(), FileAttributeKey::systemFileNumber);
}

std::string Path::relative() const {
    const std::string cwd = currentDirectory();
    if (!cwd.empty() && text_.compare(0, cwd.size(), cwd) == 0) return text_.substr(cwd.size());
    return text_;
}

void Path::create() const {
    const UniqueFd fd(::open(text_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd) throw TextError("create(" + text_ + ") failed");
}

bool Path::matches(const std::string& regexp) const {
    return matching(text_, regexp).has_value();
}

std::vector<std::string> Path::components(const std::string& text) {
    std::vector<std::string> parts;
    if (text.empty()) return parts;
    if (text.front() == '/') parts.emplace_back("/");
    std::size_t start = 0;
    while (start < text.size()) {
        const auto slash = text.find('/', start);
        const auto end = slash == std::string::npos ? text.size() : slash;
        if (end > start) parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (text.size() > 1 && text.back() == '/') parts.emplace_back("/");
    return parts;
}

Path Path::withoutPrefix(const Path& prefix) const {
    const auto mine = components(text_);
    const auto theirs = components(prefix.text_);
    if (theirs.size() > mine.size() || !std::equal(theirs.begin(), theirs.end(), mine.begin()))
        throw TextError("withoutPrefix " + text_ + " not in " + prefix.text_);
    std::string rest;
    for (auto it = mine.begin() + static_cast<std::ptrdiff_t>(theirs.size()); it != mine.end(); ++it) {
        if (!rest.empty()) rest += "/";
        rest += *it;
    }
    return Path(rest.empty() ? "." : rest);
}

Path Path::expanded() const {
    if (isDirectory()) return Path(resolveFolder(text_));
    return Path(resolveFolder(dirname().string())) / filename().string();
}

bool existsAt(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

}  // namespace mnemix
