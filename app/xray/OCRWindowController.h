#pragma once

#include <QImage>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/DispatchQueue.h"
#include "common/MediaTime.h"
#include "ocr/TesseractEngine.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTextEdit;

namespace tavrinox {

// "\n" before the text, then, pass after pass until nothing changes: three
// line feeds become two, two blanks one, line feed blank line feed two line
// feeds.
std::string normalizeRecognizedText(const std::string& text);

// The words of a reading as the lines they stand on: words whose boxes
// share most of their height are one line, left to right, parted by one
// blank; lines top to bottom, parted by one line feed. Tesseract's page
// layout cuts a line at wide gaps into blocks of their own ("bash:", "not:",
// "command not found" a blank line apart).
std::string wordsInLines(std::vector<mnemix::TesseractEngine::Word> words);

// The X-Ray panel: reads a rectangle of the timeline's current frame with
// its own Tesseract engine on "ocrWindowQueue" and lists what it read, the
// newest result green and the earlier ones grey. Main thread for every call.
class OCRWindowController : public QWidget {
public:
    // The app's one panel, made on first use.
    static OCRWindowController& shared();

    explicit OCRWindowController(QWidget* parent = nullptr);
    ~OCRWindowController() override;

    // The window the panel stays above (the timeline's); none for a free panel.
    void setParentWindow(QWidget* window);

    // On the queue: keeps the frame and its time and hands the image to the engine.
    virtual void setCurrentFrame(const QImage& image, mnemix::CMTime time);
    // Shows the panel above its parent window and reads `rect` (pixels of the
    // current frame, origin top left) in page segmentation mode `mode`.
    virtual void recognize(int mode, const QRect& rect);
    virtual void clearHighlight();
    // The Clear button.
    void clear();

    // What the panel shows, for its callers' checks.
    QString text() const;
    // The reading of the last rectangle asked for, while it is the newest
    // (highlighted) one, without the line breaks around it; empty otherwise.
    QString newestResult() const { return textIsHighlighted_ ? newestResult_ : QString(); }
    // `then` gets newestResult() once the last rectangle asked for is read:
    // at once when it is, else when its reading arrives. A later call, or
    // the highlight going, drops a waiting one.
    void whenNewestResult(std::function<void(const QString&)> then);
    bool textIsHighlighted() const { return textIsHighlighted_; }
    QPushButton* clearButton() const { return clearButton_; }

    static QColor earlierTextColor();
    static QColor highlightColor();

private:
    void runRecognition(const QRect& rect, int mode, std::uint64_t request);
    void showCrop(const QImage& crop);
    void showRecognizedText(const QString& result, std::uint64_t request);
    void showProgress(int percent);
    void setCropBorder(bool shown);

    // Frame and engine, owned by the queue's tasks.
    struct Engine {
        mnemix::TesseractEngine tesseract{"deu+eng"};
        std::optional<mnemix::CMTime> currentCMTime;
        QImage currentScreenCapture;
    };

    bool textIsHighlighted_ = false;
    QString newestResult_;
    // Rectangles asked for and the last one whose reading arrived.
    std::uint64_t requested_ = 0;
    std::uint64_t answered_ = 0;
    std::function<void(const QString&)> waitingForResult_;
    QPointer<QWidget> parentWindow_;
    QTextEdit* ocrTextView_ = nullptr;
    QLabel* ocrImageView_ = nullptr;
    QProgressBar* progressView_ = nullptr;
    QPushButton* clearButton_ = nullptr;
    std::shared_ptr<Engine> engine_;
    mnemix::DispatchQueue queue_{"ocrWindowQueue"};
};

}  // namespace tavrinox
