#pragma once

#include <QImage>
#include <QRectF>
#include <QString>
#include <QUuid>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ocr/TaggedMoment.h"
#include "tags/capture/TaggingKind.h"

namespace tavrinox {

// What the flow reads of the tag popover when it saves.
struct TagCreationInput {
    TaggingKind kind = TaggingKind::tag;
    // The folder picked on the popover's folder page; none: in no folder.
    std::optional<QUuid> folderId;
    std::string note;
};

// Where the radial popup or the popover opens: over the whole screen
// preview, or beside a rectangle of the selection overlay (its view's
// points, y up).
struct TaggingAnchor {
    bool onPreview = false;
    QRectF rect;
};

// The windows the flow opens and closes. Each `show` replaces a window of
// the same kind that is still open; the windows report the user's acts to
// the flow's event operations.
class TaggingFlowWindows {
public:
    virtual ~TaggingFlowWindows() = default;
    // Over the main screen; `allowed` in desktop points (y up), none for the
    // whole screen. An open overlay is kept.
    virtual void showSelectionOverlay(std::optional<QRectF> allowed) = 0;
    virtual bool selectionOverlayOpen() const = 0;
    // The main screen as it was before the overlay covered it; none without
    // an overlay or when it could not be grabbed.
    virtual std::optional<QImage> screenBelowOverlay() const = 0;
    // The picture at half its pixel size, centred on the main screen.
    virtual void showScreenPreview(const QImage& picture) = 0;
    virtual bool screenPreviewOpen() const = 0;
    virtual void showArcPopup(int selectedIndex, const TaggingAnchor& anchor) = 0;
    virtual void showPopover(TaggingKind kind, const TaggingAnchor& anchor) = 0;
    virtual void closeArcPopup() = 0;
    virtual void closePopover() = 0;
    virtual void closeSelectionOverlay() = 0;
    virtual void closeScreenPreview() = 0;
};

// What the flow reaches of the rest of the app. Empty members get the
// app's own (the timeline, the floating button, the configuration, the
// screens, the tag maker, analytics and the status popups).
struct TaggingFlowServices {
    // The timeline window is visible on the main screen.
    std::function<bool()> timelineOnMainScreen;
    std::function<bool()> timelineVisible;
    // The shown recorded screen, −1 for all.
    std::function<int()> timelineCurrentScreen;
    std::function<bool()> timelineControlsShown;
    // Hides the controls (and their hint) and the close button.
    std::function<void()> hideTimelineControls;
    std::function<void()> showTimelineControls;
    std::function<void()> showTimelineCloseButton;
    // Where the shown recorded screen is drawn, in desktop points (y up).
    std::function<QRectF()> timelineScreenDisplayRect;
    // The shown recorded screen's picture; none without a frame.
    std::function<std::optional<QImage>()> timelineScreenImage;
    // A rectangle of the desktop in points of the shown recorded screen.
    std::function<QRectF(const QRectF&)> recordedScreenRect;
    std::function<void(bool shown)> setFloatingButtonShown;
    // The configuration's `taggingTypeStep`.
    std::function<bool()> taggingTypeStep;
    // The screens now in desktop points and the main one among them.
    std::function<std::vector<QRectF>()> screens;
    std::function<std::optional<std::size_t>()> mainScreenIndex;
    // The window of another application that has the focus, and giving it
    // back.
    std::function<std::optional<std::uint32_t>()> otherAppWindow;
    std::function<void(std::uint32_t window)> activateWindow;
    // The tag maker's two tagging operations: false when nothing was sent
    // for want of a recorder link; else `stored` comes once, on main.
    std::function<bool(mnemix::TagType, std::optional<QUuid> folderId, const std::string& notes,
                       std::optional<QRectF> rect, std::function<void(bool stored)>)>
        tagShownFrame;
    std::function<bool(mnemix::TagType, const QRectF& rect, std::int64_t screenIndex,
                       const std::vector<QRectF>& screens, std::optional<QUuid> folderId,
                       const std::string& notes, std::function<void(bool stored)>)>
        tagPresentMoment;
    std::function<void(const std::string& event, const std::map<std::string, std::string>& properties)> track;
    std::function<void(const QString& text)> showStatus;
};

// The state machine of tagging a part of the screen: select on the
// overlay, pick a kind on the radial popup, add a note in the popover,
// save. Every change of state opens and closes the matching windows; the
// tag goes to the tag maker, for the frame the timeline shows when it is
// on the main screen, else for the present moment. Main thread only.
class TaggingFlow {
public:
    using Kind = TaggingKind;

    struct State {
        enum class Case { rectSelected, typeSelect, action, none, initial, selecting, screenSelected };
        Case is = Case::none;
        // In the overlay view's points; zero for the whole screen.
        QRectF rect;
        int index = 0;
        Kind kind = Kind::tag;

        static State none() { return {}; }
        static State initial() { return of(Case::initial); }
        static State selecting() { return of(Case::selecting); }
        static State screenSelected() { return of(Case::screenSelected); }
        static State rectSelected(QRectF r) { return of(Case::rectSelected, r); }
        static State typeSelect(int i, QRectF r) { return of(Case::typeSelect, r, i); }
        static State action(Kind k, QRectF r) { return of(Case::action, r, 0, k); }
        static State of(Case c, QRectF r = {}, int i = 0, Kind k = Kind::tag) {
            State s;
            s.is = c;
            s.rect = r;
            s.index = i;
            s.kind = k;
            return s;
        }
        // Same case and equal values of that case.
        bool operator==(const State& other) const;
    };

    // Said once the recorder stored the tag: the popover is gone by then.
    static inline const QString storedText = QStringLiteral("Tag saved!");
    static inline const QString notStoredText =
        QStringLiteral("Tag not stored: the moment could not be saved.");
    static inline const QString noRecorderText =
        QStringLiteral("Tag not stored: Pilvar's recorder is not running.");
    static inline const QString noScreenText = QStringLiteral("Tag not stored: no main screen to tag.");

    using WindowsFactory = std::function<std::unique_ptr<TaggingFlowWindows>(TaggingFlow&)>;

    // The app's one flow, with the app's windows.
    static TaggingFlow& shared();
    TaggingFlow(TaggingFlowServices services, const WindowsFactory& windows);
    ~TaggingFlow();
    TaggingFlow(const TaggingFlow&) = delete;
    TaggingFlow& operator=(const TaggingFlow&) = delete;

    const State& state() const { return state_; }
    // A change runs applyState(); the same state again is ignored.
    void setState(const State& state);
    bool isIdle() const { return state_.is == State::Case::none; }

    // From none only, and not while the timeline on the main screen shows
    // all screens at once.
    void start();
    void applyState();
    void showScreenPreview();
    void createTag(const TagCreationInput& input);

    // --- What the windows report.
    void selectionViewDidStartSelecting();
    void selectionViewDidSelect(const QRectF& rect);
    void selectionViewDidSelectFullScreen();
    void selectionViewDidCancel();
    void didChooseItem(int index);
    void tagCreationControllerDidCancel();
    void tagCreationControllerDidSave(const TagCreationInput& input);
    // The popover wants to close: the flow closes it itself.
    bool popoverShouldClose();

private:
    std::optional<TaggingAnchor> anchor() const;
    void stored(Kind kind, bool ok);

    TaggingFlowServices services_;
    std::unique_ptr<TaggingFlowWindows> windows_;
    State state_;
    bool restoreControls_ = false;
    std::optional<std::uint32_t> lastActiveApp_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tavrinox
