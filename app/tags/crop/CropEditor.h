#pragma once

#include <QByteArray>
#include <QImage>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/MainTimer.h"
#include "ocr/SharedMoment.h"
#include "tags/CropData.h"

class QLabel;
class QPushButton;
class QMenu;

namespace tavrinox {

class DrawView;

// A shared image's name and link, or the error text of a failed upload.
struct SharedImageResult {
    std::optional<std::string> fileName, downloadURL;
    std::optional<std::string> error;
};

// What the crop editor reaches of the rest of the app. Empty members get
// the app's own.
struct CropEditorServices {
    // The floating button's window and the button's frame on screen (y
    // down); without them the editor stays over the captured area.
    std::function<QWidget*()> floatingButtonWindow;
    std::function<std::optional<QRect>()> floatingButtonFrame;
    // The floating button's spinner; default the one in its window.
    std::function<void(bool spinning)> setSpinning;
    std::function<void(const QString& text, double seconds)> showStatus;
    // Sends the record as a "tag:moment"; false without a recorder link.
    std::function<bool(const CropData& crop)> sendTag;
    // Uploads a PNG to the backend's shared images; `done` on main.
    std::function<void(QByteArray png, mnemix::Date date, std::function<void(SharedImageResult)> done)>
        upload;
    std::function<void(const QString& link)> copyToClipboard;
    // Records a shared crop and its link in the backend; not waited for.
    std::function<void(const CropData& crop, const std::string& link)> shareMoment;
    // The auto-close timer; default Qt timers.
    mnemix::MainTimerFactory timers;
    // The private folder of drag-out files; default
    // $XDG_RUNTIME_DIR/Pilvar-drag (0700).
    std::function<std::string()> dragFolder;
};

// The editor of a captured area: first over the area, then a 168 x 105
// thumbnail above the floating button. Left alone it saves the crop as a
// tagged moment 3 s after the pointer leaves it (or never came); its menu
// copies a share link (the only path that uploads), opens a full-screen
// editor to draw on the crop, saves or dismisses; the thumbnail can be
// dragged out as a JPEG. Main thread only.
class CropEditorController : public QWidget {
public:
    enum class State { minimizing, minimized, restoring, restored };
    static constexpr double closeDelay = 3.0;

    CropEditorController(std::shared_ptr<CropData> crop, CropEditorServices services,
                         QWidget* parent = nullptr);
    ~CropEditorController() override;

    State state() const { return state_; }
    void setState(State state);
    const CropData& cropData() const { return *crop_; }
    bool uploadImage() const { return uploadImage_; }

    void updateActionButton();
    void updateCloseTimer();
    void updateEditorView();
    // Opens the full-screen editor over the window's screen.
    void restore();
    // Stores the crop; with `share` (the copy-link action) the annotated
    // image is uploaded first unless it was dragged out as a copy.
    void save(bool share);
    // The crop with the drawing burnt in (orange, 10 wide).
    QImage annotatedImage() const;
    // The drawing scaled to the crop's points, y up.
    QPainterPath scaledPath() const;
    // A new JPEG of the plain crop in the private folder (0600); none when
    // it cannot be written. Removed when the editor goes.
    std::optional<std::string> writeDragFile();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool pointerInside() const;
    void startDrag();
    void closeWindow();
    void layoutViews();

    std::shared_ptr<CropData> crop_;
    CropEditorServices services_;
    State state_ = State::minimizing;
    bool isDragging_ = false;
    bool uploadImage_ = true;
    bool saved_ = false;
    QImage image_;
    QLabel* imageView_;
    QPushButton* actionButton_;
    QWidget* editorView_;
    DrawView* editorDrawView_;
    QPointer<QMenu> menu_;
    std::unique_ptr<mnemix::MainTimer> closeTimer_;
    std::vector<std::string> dragFiles_;
};

// The borderless window of the crop editor, at level 1000.
class CropEditorWindow : public QWidget {
public:
    static constexpr int level = 1000;
    static constexpr QSize thumbnailSize{168, 105};

    CropEditorWindow(std::shared_ptr<CropData> crop, CropEditorServices services = {});
    // Shows the crop over its area, then shrinks it beside the floating
    // button.
    void show();
    CropEditorController* controller() const { return controller_; }

    // Where the thumbnail goes for a floating button at `button` (y down):
    // right edges aligned, its bottom 20 above the button's top.
    static QRect thumbnailFrame(const QRect& button);
    // The crop's area on screen (y down) from its y-up rectangle on the
    // main screen.
    static QRect screenFrame(const QRectF& cropRect);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::shared_ptr<CropData> crop_;
    CropEditorServices services_;
    CropEditorController* controller_;
    // The floating button's window, which the thumbnail follows.
    QPointer<QWidget> buttonWindow_;
};

// The shared-moment record of `crop` shared under `link`: the frame's time
// at 600, its screen's size and the crop.
mnemix::SharedMoment sharedMomentOf(const CropData& crop, const std::string& link);

// The app's own crop editor services (recorder link, floating button,
// shared images, clipboard); `base` members that are set win.
CropEditorServices withAppDefaults(CropEditorServices base);

}  // namespace tavrinox
