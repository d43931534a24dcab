#include "framekit/FramePtsFile.h"

#include <fmt/format.h>

#include "common/SizeData.h"

namespace mnemix {

NoPtsFileError::NoPtsFileError(std::filesystem::path url)
    : DomainError(domainName, -1, fmt::format("{} url: {}", domainName, url.string())), url_(std::move(url)) {}

std::vector<FramePtsFile::FramePts> FramePtsFile::read(const std::filesystem::path& location,
                                                       const std::string& fallbackName) {
    const std::filesystem::path candidates[] = {
        std::filesystem::path(location.string() + ".pts"),
        location.parent_path() / fallbackName,
    };
    for (const auto& candidate : candidates) {
        std::error_code ec;
        if (std::filesystem::exists(candidate, ec)) return toArray<FramePts>(candidate);
    }
    throw NoPtsFileError(location);
}

}  // namespace mnemix
