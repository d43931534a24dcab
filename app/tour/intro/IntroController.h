#pragma once

#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "tour/intro/IntroChapters.h"
#include "tour/intro/IntroServices.h"

class QLabel;
class QListWidget;
class QWebEngineView;

namespace tavrinox {

class CustomButton;
class LayerBackedView;

// One row of the chapter list: its number, title and length, and while
// selected a progress bar behind them.
class IntroChapterCell : public QWidget {
public:
    explicit IntroChapterCell(IntroChapter model, QWidget* parent = nullptr);
    void setSelected(bool selected);
    // Kept within 0...1.
    void setProgressValue(double value);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layOutProgress();
    IntroChapter model_;
    QWidget* leftIndicatorView_;
    LayerBackedView* numberBack_;
    QPointer<LayerBackedView> progress_;
    double progressValue_ = 0;
};

// The tutorial video beside its chapter list, after a start page. At most
// one window; a closed one is never reused. Main thread only.
class IntroController : public QWidget {
public:
    static constexpr int rowHeight = 60;
    static constexpr int failTimeoutMs = 4000;
    static inline const QString onOffsetChangedMessage = QStringLiteral("onOffsetChanged");
    static inline const QString onFailMessage = QStringLiteral("onFail");

    // Opens the window, or brings the open one forward; `showHintOnClose`
    // applies to the open one too.
    static void show(bool showHintOnClose, IntroServices services = {});
    static IntroController* existing();

    ~IntroController() override;

    // The player page for a video id, with the two handler names.
    static QString playerPage(const QString& videoId, const QUrl& embedAddress, const QUrl& playerAPI);

    // A message of the page: by its name, with its body.
    void receive(const QString& name, const QVariant& body);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit IntroController(IntroServices services);
    void showStartView();
    void removeStartView();
    void loadPlayer();
    // Why the video is not shown: none is set up, the page could not load
    // it, or the page's process ended.
    enum class Failure { noVideo, notLoaded, pageEnded };
    void showFailure(Failure failure);
    void seek(int offset);
    void back();
    void next();
    void selectionChanged();
    void updateButtons();

    IntroServices services_;
    QListWidget* tableView_;
    QWidget* stage_;
    QWebEngineView* webView_ = nullptr;
    QWidget* failView_;
    QLabel* failText_ = nullptr;
    QWidget* tryAgainButton_ = nullptr;
    CustomButton* backButton_;
    CustomButton* nextButton_;
    QPointer<QWidget> startView_;
    std::vector<IntroChapter> chapters_;
    QString videoId_;
    int duration_ = 0;
    bool disableSeek_ = false;
    bool ignoreUpdates_ = false;
    bool showHintOnClose_ = true;
    bool closed_ = false;
};

}  // namespace tavrinox
