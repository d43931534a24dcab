#pragma once

#include <QImage>
#include <QRectF>
#include <QString>
#include <QUuid>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/Date.h"
#include "history/ActiveWindow.h"
#include "ocr/TaggedMoment.h"
#include "tags/CropData.h"

namespace mnemix::sql {
class DatabasePool;
}

namespace tavrinox {

class RecorderCommunicator;

// What the tag maker reaches of the rest of the app. Empty members get the
// app's own (the recorder link, the timeline, the floating button, the
// status popups, the activity database).
struct TagMakerServices {
    std::function<std::shared_ptr<RecorderCommunicator>()> recorder;
    // The timeline window is visible on the main screen.
    std::function<bool()> timelineOnMainScreen;
    // The time (1/600 s since 1970) of the frame the timeline shows.
    std::function<std::optional<std::int64_t>()> shownFrame;
    std::function<void(const std::string& name)> playSound;
    // The floating button's like animation; skipped without a button.
    std::function<void()> playLikeAnimation;
    std::function<void(const QString& text, double seconds)> showStatus;
    // The activity database the window history is read from.
    std::function<std::shared_ptr<mnemix::sql::DatabasePool>()> activityDb;
    // The screens now, in desktop points (main screen's bottom-left corner
    // at the origin, y up), and which of them is the main screen.
    std::function<std::vector<QRectF>()> screens;
    std::function<std::optional<std::size_t>()> mainScreenIndex;
    // Opens the crop editor on a capture; absent: the crop editor window.
    std::function<void(std::shared_ptr<CropData>)> openCropEditor;
    // The timeline's recorded screens and the shown one (−1 for all).
    std::function<std::pair<std::vector<QRectF>, int>()> shownScreens;
    // The picture the timeline shows and its time; none without a frame.
    std::function<std::optional<std::pair<QImage, mnemix::Date>>()> shownFrameImage;
};

// The screens now in desktop points (main screen's bottom-left corner at
// the origin, y up), and the main one's place among them.
std::vector<QRectF> currentScreenFrames();
std::optional<std::size_t> mainScreenIndex();

// The timeline window exists, is visible and lies on the main screen (or
// neither screen is known).
bool isMnemixWindowOnMainScreen();
// By window order ascending, a missing order counting as −1; equal orders
// keep their input order.
std::vector<mnemix::ActiveWindow> sortedByWindowOrder(std::vector<mnemix::ActiveWindow> windows);

// The title, document and address of the focused window at a moment; each
// empty when there is nothing to report.
struct WindowInfo {
    std::string title, document, url;
};

// The app's one maker of tags: likes, area captures and tags of a given
// kind, each sent to the recorder, which stores them. Main thread only;
// replies that come back after the maker is gone do nothing.
class TagMaker {
public:
    static inline const QString likeCapturedText = QStringLiteral("Like captured!");
    static inline const QString likeFailedText =
        QStringLiteral("Like failed: Pilvar's recorder is not running.");
    static inline const QString likeNotStoredText = QStringLiteral("Like failed: the moment was not stored.");

    static TagMaker& shared();
    explicit TagMaker(TagMakerServices services = {});
    ~TagMaker();
    TagMaker(const TagMaker&) = delete;
    TagMaker& operator=(const TagMaker&) = delete;

    void setServices(TagMakerServices services);

    // Likes the frame the timeline shows on the main screen, else grabs a
    // frame now and likes it.
    void like();
    // Grabs a frame now and opens the crop editor on `rect` (points of the
    // main screen, y up). Nothing without a main screen or a recorder link.
    void capture(const QRectF& rect);
    // Sends "tag:like" at `date` with no data and no folder; `stored` learns
    // the outcome (false also without a recorder link).
    void tagLike(mnemix::Date date, std::function<void(bool stored)> stored = {});
    // The focused window at a past date from the window history, on main;
    // three empty texts without the activity database.
    void windowInfo(mnemix::Date date, std::function<void(WindowInfo)> completion);
    // Sends the crop record as a tagged moment. Returns false, calling
    // nothing, without a recorder link. After a successful store the
    // completion runs on main, then "newTaggedMoment" is posted.
    bool sendTag(const CropData& crop, mnemix::TagType type, std::optional<QUuid> folderId,
                 std::function<void(bool stored)> completion = {});

    // The two ways the tagging flow stores a tag. Each returns false,
    // calling nothing, without a recorder link; otherwise the completion
    // runs once, on main, saying whether the recorder stored the tag.
    //
    // For the frame the timeline shows: `rect` in points of the shown
    // recorded screen, none for all of it. Not stored while the timeline
    // shows all screens or no frame.
    bool tagShownFrame(mnemix::TagType type, std::optional<QUuid> folderId, const std::string& notes,
                       std::optional<QRectF> rect, std::function<void(bool stored)> completion = {});
    // For a frame the recorder grabs now, with the focused window of its
    // metadata: `rect` in points of the main screen, `screenIndex` the main
    // screen's place among `screens`.
    bool tagPresentMoment(mnemix::TagType type, const QRectF& rect, std::int64_t screenIndex,
                          const std::vector<QRectF>& screens, std::optional<QUuid> folderId,
                          const std::string& notes, std::function<void(bool stored)> completion = {});

private:
    struct Impl;
    std::shared_ptr<Impl> d;
};

}  // namespace tavrinox
