#pragma once

#include <QImage>
#include <QPainterPath>
#include <QRectF>
#include <QString>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/Date.h"
#include "ocr/TaggedMoment.h"

namespace tavrinox {

// The crop record of a tagged moment: the area the user marked on one of the
// screens, with the window, tags and note around it. Its `info` is the
// moment's stored data; every setter keeps `info` up to date, so the texts
// written there are the stored format (README.md lists them).
class CropData {
public:
    using Info = std::map<std::string, std::string>;

    // Now, an empty info, a zero crop on screen 0 of no screens.
    CropData();

    // The record of a stored dictionary over the screens the caller knows
    // for the moment; none for an empty dictionary, a missing or unreadable
    // crop value, an unreadable screen index or one outside the screens.
    static std::optional<CropData> fromData(const Info& data, std::vector<QRectF> screens);

    // The moment; passed beside `info`, never written into it.
    mnemix::Date date;
    // The whole frame of the moment (all screens); in memory only.
    QImage frame;

    const Info& info() const { return info_; }

    // The crop in points from the lower-left corner of its screen, y up.
    const QRectF& rect() const { return rect_; }
    void setRect(const QRectF& rect);
    std::int64_t screen() const { return screen_; }
    void setScreen(std::int64_t screen);
    // The screens' frames in desktop points, y up.
    const std::vector<QRectF>& screens() const { return screens_; }
    void setScreens(std::vector<QRectF> screens);
    // The mark drawn on the crop, in the crop's own points.
    const QPainterPath& path() const { return path_; }
    void setPath(const QPainterPath& path);
    const std::vector<std::string>& tags() const { return tags_; }
    void setTags(std::vector<std::string> tags);

    // Written only when not empty; an empty text keeps an older entry.
    const std::string& title() const { return title_; }
    void setTitle(std::string text);
    const std::string& document() const { return document_; }
    void setDocument(std::string text);
    const std::string& url() const { return url_; }
    void setUrl(std::string text);
    const std::string& notes() const { return notes_; }
    void setNotes(std::string text);
    // Always written.
    const std::string& fileName() const { return fileName_; }
    void setFileName(std::string text);
    void setDownloadURL(std::string text);
    // Extra entries; those `info` already holds keep their value.
    void setData(Info data);

    // The crop in an image of this size that shows all screens' bounding
    // box; y up, or y down when flipped. Zero for a screen outside the list,
    // an empty size or an empty bounding box.
    QRectF imageRect(double width, double height, bool flipped) const;
    // The part of `frame` under the crop (rows run down); empty when the
    // crop maps to nothing or there is no frame.
    QImage croppedImage() const;

private:
    void writeCropRect();
    void writeScreens();

    Info info_;
    QRectF rect_;
    std::int64_t screen_ = 0;
    std::vector<QRectF> screens_;
    QPainterPath path_;
    std::vector<std::string> tags_;
    std::string title_, document_, url_, notes_, fileName_, downloadURL_;
};

// The shortest text that reads back as the same double, ".0" on whole
// numbers (120 gives "120.0"): the number form of the crop values and of
// "remindAt".
std::string cropNumberText(double value);

// The drawing's stored text ("pathData"): base64 of the versioned path
// encoding of README.md. Reading gives none for any text that is not that
// encoding.
std::string encodePathData(const QPainterPath& path);
std::optional<QPainterPath> decodePathData(const std::string& text);

// --- Read accessors of a stored moment's data; they never fail.

// The type's last non-empty piece after ":" ("todo" for "tag:todo"),
// "moment" given as "screenshot", "unknown" when nothing is left.
std::string momentKindName(const mnemix::TaggedMoment& moment);
// "screen"; 0 when absent or not an integer.
std::int64_t momentScreen(const mnemix::TaggedMoment& moment);
// "screens"; one zero rectangle when absent, unreadable or empty.
std::vector<QRectF> momentScreens(const mnemix::TaggedMoment& moment);
// The four crop values read as 32-bit floats; zero when any is missing or
// unreadable.
QRectF momentCropRect(const mnemix::TaggedMoment& moment);
// "remindAt" as a date; none when absent or unreadable.
std::optional<mnemix::Date> momentRemindAt(const mnemix::TaggedMoment& moment);
// A todo is done when its data holds todoCompletedKey, whatever the value;
// legacyTodoCompletedKey, which older builds wrote, reads as done too.
inline const std::string todoCompletedKey = "completed";
inline const std::string legacyTodoCompletedKey = "complete";
bool todoDataCompleted(const std::optional<mnemix::TaggedMoment::DataMap>& data);
// For a todo with data only: sets "completed" to "1", or removes it and the
// older "complete" (a todo marked by an older build can be undone). The
// caller saves the moment.
void setTodoCompleted(mnemix::TaggedMoment& moment, bool completed);

// The per-kind icon resource and display name the tag views show.
QString tagTypeIcon(mnemix::TagType type);
QString tagTypeDisplayName(mnemix::TagType type);

}  // namespace tavrinox
