#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>

#include "calls/core/CallDatabase.h"

class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QStackedLayout;
class QTimer;

namespace tavrinox {

class LiveTranscriptionViewModel;
class TextViewRepresentable;

// The live transcript popover's content: the call's title, which a click
// edits, and its lines following the newest one. A vertical wheel movement
// stops the following and shows the time of the line at the top with
// "Scroll to latest". Leaving it with the pointer dismisses it. Main thread.
class LiveTranscriptionView : public QWidget {
    Q_OBJECT
public:
    static constexpr int overlayHideMs = 2000;

    // `saveTitle` sends a changed title of the call to the recorder.
    LiveTranscriptionView(LiveTranscriptionViewModel& model,
                          std::function<void(const mnemix::Call& call)> saveTitle, QWidget* parent = nullptr);

    bool autoScroll() const { return autoScroll_; }
    std::int64_t highlightId() const { return highlightId_; }
    int lastShownIdx() const { return lastShownIdx_; }
    bool refreshTimerActive() const;
    QLabel* titleLabel() const { return title_; }
    // The text view of the title field.
    QPlainTextEdit* titleEditor() const;
    QListWidget* list() const { return list_; }

signals:
    // The pointer left the view.
    void dismissRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void callChanged();
    void phrasesChanged();
    void phraseIdChanged(std::int64_t id);
    void setAutoScroll(bool on);
    void scrollToPhrase(std::int64_t id);
    void startEditing();
    void endEditing(bool save);
    void wheelMoved(bool up);
    void updateLastShown();
    void updateOverlay();
    void placeOverlay();
    void showRowMenu(const QPoint& at);

    LiveTranscriptionViewModel& model_;
    std::function<void(const mnemix::Call&)> saveTitle_;
    QStackedLayout* pages_ = nullptr;
    QLabel* title_ = nullptr;
    // The title field, bound to newTitle_: what it holds while editing.
    TextViewRepresentable* titleField_ = nullptr;
    QString newTitle_;
    QListWidget* list_ = nullptr;
    QLabel* overlayLabel_ = nullptr;
    QPushButton* latest_ = nullptr;
    QTimer* refreshTimer_ = nullptr;
    QTimer* hideOverlay_ = nullptr;
    bool editTitle_ = false;
    bool showTimestamp_ = false;
    bool scrollUp_ = false;
    bool autoScroll_ = true;
    std::int64_t highlightId_ = -1;
    int lastShownIdx_ = -1;
};

// The live transcript's title line: the title, "Manual Capture" for an
// audio capture, else "No Title\n(Click to edit)".
QString liveTranscriptionTitle(const mnemix::Call& call);

}  // namespace tavrinox
