#pragma once

#include <QPainterPath>
#include <QRectF>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavrinox {

// The crop record of a tagged moment, read back from the moment's stored
// data: the area the user marked on one of the screens, its tags and note.
// Only the reading side; the record is written by tag capture.
class CropData {
public:
    using Info = std::map<std::string, std::string>;

    // The record of a stored dictionary over the screens the caller knows
    // for the moment; none for an empty dictionary, a missing or unreadable
    // crop value, an unreadable screen index or one outside the screens.
    static std::optional<CropData> fromData(const Info& data, std::vector<QRectF> screens);

    // The stored form, with the values rewritten as read.
    Info info;
    // The crop in points from the lower-left corner of its screen, y up.
    QRectF rect;
    std::int64_t screen = 0;
    // The screens' frames in desktop points, y up.
    std::vector<QRectF> screens;
    // The mark drawn on the crop. The stored drawing is an archive of the
    // platform it was made on and is not read here: empty.
    QPainterPath path;
    std::vector<std::string> tags;
    std::string notes;

    // The crop in an image of this size that shows all screens' bounding
    // box; y up, or y down when flipped. Zero for a screen outside the list,
    // an empty size or an empty bounding box.
    QRectF imageRect(double width, double height, bool flipped) const;
};

}  // namespace tavrinox
