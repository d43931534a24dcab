#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/Date.h"
#include "common/Failure.h"

namespace mnemix {

// Keys of Path::attributes(), named as the file attribute keys other code
// expects.
namespace FileAttributeKey {
inline constexpr char type[] = "NSFileType";  // "NSFileTypeRegular", "NSFileTypeDirectory", ...
inline constexpr char size[] = "NSFileSize";
inline constexpr char posixPermissions[] = "NSFilePosixPermissions";
inline constexpr char referenceCount[] = "NSFileReferenceCount";
inline constexpr char systemNumber[] = "NSFileSystemNumber";
inline constexpr char systemFileNumber[] = "NSFileSystemFileNumber";
inline constexpr char ownerAccountID[] = "NSFileOwnerAccountID";
inline constexpr char groupOwnerAccountID[] = "NSFileGroupOwnerAccountID";
inline constexpr char modificationDate[] = "NSFileModificationDate";
}  // namespace FileAttributeKey

using FileAttributeValue = std::variant<std::uint64_t, std::string, Date>;
using FileAttributes = std::map<std::string, FileAttributeValue>;

// A file-system path: the path text plus the file-system operations on it.
class Path {
public:
    Path() = default;
    explicit Path(std::string text) : text_(std::move(text)) {}

    const std::string& string() const { return text_; }
    bool operator==(const Path&) const = default;

    // Appends a component with one "/" between.
    Path operator/(const std::string& component) const;

    bool exists() const;
    bool isDirectory() const;

    // The parent folder: "/a/b/c" gives "/a/b", "/a" gives "/", "a" gives ".".
    Path dirname() const;
    // The last component: "/a/b/c/" gives "c".
    Path filename() const;

    // The item's attributes (not following a final symlink); empty when they
    // cannot be read.
    FileAttributes attributes() const;
    std::uint64_t size() const;              // 0 when unknown
    std::uint64_t systemFileNumber() const;  // 0 when unknown

    // The path with the current directory's text cut off its front when it
    // starts with it (cwd /a/b and /a/b/c give "/c"), else unchanged.
    std::string relative() const;

    // Makes an empty regular file here, emptying one that exists.
    // Throws TextError "create(<path>) failed".
    void create() const;

    // True when the regular expression (a constant of the program, see
    // matching()) finds a match in the path text.
    bool matches(const std::string& regexp) const;

    // The path relative to `prefix` ("." for the prefix itself). Throws
    // TextError "withoutPrefix <path> not in <prefix>" when not under it.
    Path withoutPrefix(const Path& prefix) const;

    // The absolute path with symlinks, "." and ".." resolved. For a file the
    // folder is resolved and the file name joined to it, so the file need not
    // exist. Leaves the working directory alone. Throws TextError
    // "chdir to <folder> failed" when the folder cannot be entered.
    Path expanded() const;

    // Runs `closure` with this path as the process's working directory and
    // changes back afterwards, also when it throws. Throws TextError
    // "chdir to <path> failed" without running it when the change fails (or
    // the current directory cannot be read, so there would be no way back).
    // The working directory is process-wide: only for single-threaded code
    // (tools, start-up), never while other threads resolve relative paths.
    template <class Closure>
    decltype(auto) chdir(Closure&& closure) const {
        // Without the current directory there is no way back: refuse.
        const std::string previous = currentDirectory();
        if (previous.empty() || ::chdir(text_.c_str()) != 0) throw TextError("chdir to " + text_ + " failed");
        struct Back {
            const std::string& dir;
            ~Back() {
                if (::chdir(dir.c_str()) != 0) breakPoint("chdir back to " + dir + " failed");
            }
        } back{previous};
        return std::forward<Closure>(closure)();
    }

    // Components as the platform splits them: "/" first for an absolute path,
    // a trailing "/" as a component of its own.
    static std::vector<std::string> components(const std::string& text);
    static std::string currentDirectory();

private:
    std::string text_;
};

// Whether anything is at the path, a dangling link included; false when it
// cannot be told.
bool existsAt(const std::filesystem::path& path);

}  // namespace mnemix
