#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/Date.h"
#include "common/Path.h"

namespace mnemix::offline {

// One file's attributes as the file system reports them (links not followed).
struct FileAttributes {
    std::uint64_t size = 0;
    std::uint64_t systemNumber = 0;
    std::uint64_t systemFileNumber = 0;
    // The birth time; none on a file system that keeps no such time.
    std::optional<Date> ctime;
    Date mtime;
    std::uint16_t permissions = 0;

    // Throws std::system_error when the item cannot be examined.
    explicit FileAttributes(const std::string& path);
    FileAttributes() = default;
};

// A movie file inside a recording folder. The markers are read from the disk
// on every call, so a folder checked meanwhile is seen at once.
struct Movie {
    Path path;

    bool checked() const;
    bool convertedToHls() const;
    // The local start of the day named by the deepest of the last three
    // folder components that begins "yyyy.MM.dd-". The date is read as
    // midnight UTC first, so west of UTC this is the day before; clean-up
    // and usage measurement count days the same way.
    std::optional<Date> recordingDay() const;
};

// The recording day of a folder path (the components of `folder` itself).
std::optional<Date> recordingDayOfFolder(const std::string& folder);

// The kinds of recording files kept in cloud storage, in the order the
// restore-everything command uses.
const std::vector<std::string>& storedPrefixes();

// The matches of `pattern` (glob syntax with braces) below `root`; the root's
// own text is escaped, so "[", "{" or "," in a folder name match literally.
// Folders come without a trailing "/".
std::vector<Path> globBelow(const Path& root, const std::string& pattern);
// The hits of globBelow that lie in a recording folder named in `checked`
// (the component right below `root`); timed as "glob".
std::vector<Path> globInCheckedDirs(const Path& root, const std::string& pattern,
                                    const std::set<std::string>& checked);

// The recording folders below `root` (their names, sorted) with a segment or
// key that lies only at the destination `destinationId`: its offline header
// names that destination and the file is gone from the disk, so the
// recording no longer plays in full once that destination is left. A file
// whose "heldAt" names a copy at another of the destinations `kept` (those
// whose keys stay kept, where the frame reader fetches it from) is not
// counted.
std::vector<std::string> recordingsKeptOnlyAt(const Path& root, const std::string& destinationId,
                                              const std::vector<std::string>& kept);
// The sentence that names them where a disconnection is asked for ("These
// recordings would no longer play in full: a, b and 3 more."), at most
// `named` of them by name; empty for none.
std::string notPlayingInFullText(const std::vector<std::string>& recordings, std::size_t named);

// Takes the group and other bits off the storage bookkeeping below `root`
// (offline headers, pack markers and lists, the header mirror, in-progress
// markers), which older versions wrote 0644: they name paths, sizes and
// object keys. Links are never followed. Returns how many files changed.
std::int64_t makeStorageRecordsPrivate(const Path& root);

}  // namespace mnemix::offline
