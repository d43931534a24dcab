#pragma once

#include <QUrl>
#include <cstdint>
#include <optional>
#include <string>

#include "common/Date.h"

namespace mnemix {

// One movie file of an older-layout recording, with its frame size.
struct MovieFile {
    std::optional<Date> modificationDate;
    QUrl base;  // the folder holding the file
    std::string fileName;
    std::int64_t width = 0;
    std::int64_t height = 0;

    QUrl url() const;
    // width × height; the products of real frame sizes fit easily.
    std::int64_t pixelCount() const { return width * height; }

    // Equal when all five fields are.
    bool operator==(const MovieFile& other) const = default;
};

// Ordered by pixel area only: files of equal area are neither less nor
// greater than each other, yet each is <= the other.
inline bool operator<(const MovieFile& a, const MovieFile& b) {
    return a.pixelCount() < b.pixelCount();
}
inline bool operator<=(const MovieFile& a, const MovieFile& b) {
    return a.pixelCount() <= b.pixelCount();
}
inline bool operator>(const MovieFile& a, const MovieFile& b) {
    return b < a;
}
inline bool operator>=(const MovieFile& a, const MovieFile& b) {
    return b <= a;
}

}  // namespace mnemix
