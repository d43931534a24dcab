#pragma once

#include <QDateTimeEdit>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPointF>
#include <QPointer>
#include <QPushButton>
#include <QRectF>
#include <QScrollArea>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "search/SearchModel.h"
#include "search/SearchThumbnailLoader.h"
#include "ui/ApplicationIcons.h"

class QComboBox;
class QMenu;
class QCheckBox;
class QGridLayout;
class QListWidget;

namespace tavrinox {

// How a frame tile magnifies its first matching text box: the zoom
// min(6, max(1, 1 / (2 w))) around the box's centre, with y turned top-down.
struct ThumbnailZoom {
    double zoom = 1;
    QPointF anchor{0.5, 0.5};
};
ThumbnailZoom thumbnailZoom(std::optional<QRectF> unitBox);
// A text box, a unit rectangle of its window's picture with the origin at
// the bottom left, as a unit rectangle of the whole screen's picture, given
// the window's place on the screen and the screen's size (`pictureSize`),
// both in the same units.
QRectF boxInPicture(const QRectF& windowBox, const QRectF& windowBounds, const QSizeF& pictureSize);

// A call's length as its search tile shows it: "45 sec", "2 min",
// "1 hr 2 min", "2 hrs 12 sec".
QString formatCallDuration(double seconds);

// The names holding the trimmed filter text, without regard to case.
std::vector<std::string> filteredApps(const std::vector<std::string>& all, const QString& filter);

// One cell of the results grid: a frame's zoomed picture with its app,
// title and date, or a call with its duration and participants.
class SearchResultTile : public QFrame {
    Q_OBJECT
public:
    SearchResultTile(SearchResult result, SearchThumbnailLoader& thumbnails, QWidget* parent = nullptr);
    const SearchResult& result() const { return result_; }

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placePicture();

    SearchResult result_;
    SearchThumbnailLoader& thumbnails_;
    std::string key_;
    QPointer<QWidget> picture_;
};

// What a result click opens; defaults: the timeline as
// `appSearchWindowServices` opens it, the shared call details at the call's
// start.
struct SearchWindowServices {
    std::function<void(mnemix::Date date, std::function<void()> onLaunch)> openTimelineAt;
    std::function<void(const mnemix::Call& call)> showCallDetails;
    std::function<void(const std::string& event)> track;
    std::function<void()> hide;  // the panel's own hiding
    // Whether the signed-in user has developer options (chatDebugAllowed);
    // nullopt without a signed-in user. Absent until the app has account
    // services: then nobody is signed in.
    std::function<std::optional<bool>()> signedInUserChatDebugAllowed;
};

// What the app (above the search) hands the search views it opens: the
// timeline's launcher in `openTimelineAt`. Filled once at launch.
SearchWindowServices& appSearchWindowServices();

// The search window's content: query row, filter row, results grid and the
// state overlay, bound to a SearchModel. Main thread.
class SearchView : public QWidget {
    Q_OBJECT
public:
    SearchView(SearchModel& model, SearchWindowServices services, FramePreviewSource previews = {},
               QWidget* parent = nullptr);

    SearchThumbnailLoader& thumbnails() { return thumbnails_; }

    // Focuses the query field with its text selected and loads the app
    // list.
    void appeared();
    // The recorder stored a reading: a search shown with its outcome runs
    // again, once for a burst of readings (half a second after the first).
    // Shown again, it runs at once: readings stored while it was hidden
    // went unsearched.
    void readingsStored();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    bool showsOutcome() const;
    void rebuildResults();
    void updateOverlay();
    void updateFilterButtons();
    void fillAppList();
    void fillAppStrip();
    void updateModeMenu();
    void openResult(const SearchResult& result);

    SearchModel& model_;
    SearchWindowServices services_;
    SearchThumbnailLoader thumbnails_;
    QLineEdit* query_;
    QPushButton* apps_;
    QPushButton* dates_;
    QPushButton* calls_;
    QComboBox* sort_;
    QWidget* appStrip_;
    QPushButton* mode_;
    QMenu* modeChoices_;
    QScrollArea* scroll_;
    QWidget* grid_;
    QGridLayout* gridLayout_;
    QLabel* overlay_;
    QWidget* appPopover_;
    QLineEdit* appFilterField_;
    QListWidget* appList_;
    QWidget* datePopover_;
    QCheckBox* startSwitch_;
    QCheckBox* endSwitch_;
    QDateTimeEdit* startPicker_;
    QDateTimeEdit* endPicker_;
    bool refreshPending_ = false;
};

// The one search panel of the app: built on its first show, hidden (never
// destroyed) by Escape, a result click, losing the keyboard or the app
// losing focus, and shown again with its state.
class SearchPanel : public QWidget {
    Q_OBJECT
public:
    static SearchPanel* existing();
    // Builds the panel on first use ("Open Search" is recorded then only).
    static void showSearchWindow(bool activate, bool disabled, SearchWindowServices services = {});
    // Hides the key panel, otherwise shows it; nothing while disabled.
    static void toggleSearchWindow();
    static bool isKey();
    // The recorder stored a reading: the panel, when shown, searches again.
    static void readingsStored();

    SearchView* view() const { return view_; }

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    explicit SearchPanel(SearchWindowServices services);
    SearchView* view_;
    bool activateOnShow_ = false;
    // Became the active window since it was shown; only then does losing
    // the focus hide it.
    bool wasActive_ = false;
};

}  // namespace tavrinox
