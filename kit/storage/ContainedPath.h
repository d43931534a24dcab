#pragma once

#include <string>

#include "common/ProcessHelpers.h"

namespace mnemix {

// Paths that come from a destination (headers, archive entries) name files
// under a local root; these keep them there.

// Whether `relative` is a path below a root: not empty, not absolute, and
// without "." or ".." components.
bool isContainedPath(const std::string& relative);

// The folder `root`/`relative` opened component by component without
// following a link below `root`, missing folders made on the way. Throws
// TextError for a path that is not contained or passes a link, and
// std::system_error when a folder cannot be made or opened.
UniqueFd openContainedFolder(const std::string& root, const std::string& relative);

// A path text that reaches the open folder itself (through /proc), for the
// calls that take paths.
std::string folderPathOf(const UniqueFd& folder);

}  // namespace mnemix
