#include "xray/OCRWindowController.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <utility>

#include "common/views/WindowFrames.h"
#include "platform/x11/WindowDesktops.h"

namespace tavrinox {

namespace {
void replaceEach(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}
const QString xRayTitle = QStringLiteral("X-Ray");
}  // namespace

std::string normalizeRecognizedText(const std::string& text) {
    std::string result = "\n" + text;
    for (;;) {
        const std::string before = result;
        replaceEach(result, "\n\n\n", "\n\n");
        replaceEach(result, "  ", " ");
        replaceEach(result, "\n \n", "\n\n");
        if (result == before) return result;
    }
}

std::string wordsInLines(std::vector<mnemix::TesseractEngine::Word> words) {
    using Word = mnemix::TesseractEngine::Word;
    std::erase_if(words,
                  [](const Word& w) { return w.text.find_first_not_of(" \t\n") == std::string::npos; });
    std::sort(words.begin(), words.end(),
              [](const Word& a, const Word& b) { return a.box.center().y() < b.box.center().y(); });
    struct Line {
        int top, bottom;
        std::vector<Word> words;
    };
    std::vector<Line> lines;
    for (Word& word : words) {
        const QRect& box = word.box;
        Line* joined = nullptr;
        for (Line& line : lines) {
            const int overlap = std::min(line.bottom, box.bottom()) - std::max(line.top, box.top()) + 1;
            const int shorter = std::min(line.bottom - line.top + 1, box.height());
            if (2 * overlap >= shorter) joined = &line;
        }
        if (!joined) {
            lines.push_back({box.top(), box.bottom(), {}});
            joined = &lines.back();
        }
        joined->words.push_back(std::move(word));
    }
    std::sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.top < b.top; });
    std::string out;
    for (Line& line : lines) {
        std::sort(line.words.begin(), line.words.end(),
                  [](const Word& a, const Word& b) { return a.box.left() < b.box.left(); });
        if (!out.empty()) out += '\n';
        for (std::size_t i = 0; i < line.words.size(); ++i) out += (i ? " " : "") + line.words[i].text;
    }
    return out;
}

QColor OCRWindowController::earlierTextColor() {
    return QColor::fromRgbF(0.8039216f, 0.8039216f, 0.8039216f);
}

QColor OCRWindowController::highlightColor() {
    return QColor::fromRgbF(0.47305429f, 1.0f, 0.45832488f);
}

OCRWindowController& OCRWindowController::shared() {
    static auto* controller = new OCRWindowController();  // lives as long as the app
    return *controller;
}

OCRWindowController::OCRWindowController(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowCloseButtonHint | Qt::WindowTitleHint),
      engine_(std::make_shared<Engine>()) {
    setObjectName(QStringLiteral("OCRWindowController"));
    setWindowTitle(xRayTitle);
    setMinimumSize(400, 400);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(
        QStringLiteral("#OCRWindowController { background: #1e1e22; }"
                       "QTextEdit { background: #26262b; border: none; }"));

    auto* layout = new QVBoxLayout(this);
    ocrImageView_ = new QLabel(this);
    ocrImageView_->setObjectName(QStringLiteral("ocrImageView"));
    ocrImageView_->setAlignment(Qt::AlignCenter);
    ocrImageView_->setMinimumHeight(80);
    ocrTextView_ = new QTextEdit(this);
    ocrTextView_->setObjectName(QStringLiteral("ocrTextView"));
    ocrTextView_->setReadOnly(true);
    // What was read is for taking elsewhere: selected with mouse or keys, copied with Ctrl+C or the menu.
    ocrTextView_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    progressView_ = new QProgressBar(this);
    progressView_->setObjectName(QStringLiteral("progressView"));
    progressView_->setRange(0, 100);
    progressView_->hide();
    clearButton_ = new QPushButton(QStringLiteral("Clear"), this);
    connect(clearButton_, &QPushButton::clicked, this, &OCRWindowController::clear);
    layout->addWidget(ocrImageView_, 1);
    layout->addWidget(ocrTextView_, 2);
    layout->addWidget(progressView_);
    layout->addWidget(clearButton_, 0, Qt::AlignRight);

    resize(400, 400);
    mnemix::restoreWindowFrame(this, QStringLiteral("OCRWindowController"));
    new mnemix::FrameAutosaver(this, QStringLiteral("OCRWindowController"));
}

OCRWindowController::~OCRWindowController() = default;

void OCRWindowController::setParentWindow(QWidget* window) {
    parentWindow_ = window;
}

QString OCRWindowController::text() const {
    return ocrTextView_->toPlainText();
}

void OCRWindowController::setCurrentFrame(const QImage& image, mnemix::CMTime time) {
    queue_.async([engine = engine_, image, time] {
        engine->currentCMTime = time;
        engine->currentScreenCapture = image;
        engine->tesseract.setImage(image);
    });
}

void OCRWindowController::recognize(int mode, const QRect& rect) {
    // The toolkit names the transient parent to the window manager only when
    // the panel maps, and only then does the manager stack the panel in its
    // parent's layer, above a full-screen timeline too. A panel shown for
    // another parent maps again.
    QWindow* parent = parentWindow_ && parentWindow_->isVisible() ? parentWindow_->windowHandle() : nullptr;
    if (isVisible() && windowHandle() && windowHandle()->transientParent() != parent) hide();
    if (!isVisible()) {
        winId();
        if (QWindow* handle = windowHandle()) handle->setTransientParent(parent);
        show();
        platform::setOnAllDesktops(static_cast<std::uint32_t>(winId()));
    }
    raise();
    const std::uint64_t request = ++requested_;
    queue_.async([this, rect, mode, request] { runRecognition(rect, mode, request); });
}

void OCRWindowController::whenNewestResult(std::function<void(const QString&)> then) {
    waitingForResult_ = nullptr;
    if (answered_ == requested_)
        then(newestResult());
    else
        waitingForResult_ = std::move(then);
}

void OCRWindowController::runRecognition(const QRect& rect, int mode, std::uint64_t request) {
    // On the queue: only the engine is touched here, the panel through posts.
    auto engine = engine_;
    const QRect crop = rect.intersected(engine->currentScreenCapture.rect());
    if (!crop.isEmpty()) {
        const QImage image = engine->currentScreenCapture.copy(crop);
        QMetaObject::invokeMethod(
            this, [this, image] { showCrop(image); }, Qt::QueuedConnection);
    }
    engine->tesseract.setRectangle(rect);
    engine->tesseract.setPageSegMode(mode);
    auto text = engine->tesseract.recognize([this](int percent) {
        QMetaObject::invokeMethod(
            this, [this, percent] { showProgress(percent); }, Qt::QueuedConnection);
    });
    if (!text || !engine->currentCMTime) {
        QMetaObject::invokeMethod(
            this, [this, request] { showRecognizedText(QString(), request); }, Qt::QueuedConnection);
        return;
    }
    const QString result =
        QString::fromStdString(normalizeRecognizedText(wordsInLines(engine->tesseract.recognizedWords())));
    QMetaObject::invokeMethod(
        this,
        [this, result, request] {
            showRecognizedText(result, request);
            setWindowTitle(xRayTitle);
            progressView_->hide();
        },
        Qt::QueuedConnection);
}

void OCRWindowController::showCrop(const QImage& image) {
    ocrImageView_->setPixmap(QPixmap::fromImage(image).scaled(ocrImageView_->size().boundedTo(image.size()),
                                                              Qt::KeepAspectRatio, Qt::SmoothTransformation));
    setCropBorder(true);
}

void OCRWindowController::setCropBorder(bool shown) {
    ocrImageView_->setStyleSheet(shown ? QStringLiteral("QLabel { border: 1px solid rgb(120, 255, 117); }")
                                       : QString());
}

void OCRWindowController::showRecognizedText(const QString& result, std::uint64_t request) {
    answered_ = request;
    // A reading asked for before the last one is listed, but not as the newest.
    const bool newest = request == requested_;
    const QString earlier = ocrTextView_->toPlainText();
    ocrTextView_->clear();
    QTextCursor cursor(ocrTextView_->document());
    QTextCharFormat format;
    format.setForeground(earlierTextColor());
    cursor.insertText(earlier, format);
    if (newest) format.setForeground(highlightColor());
    cursor.insertText(result, format);
    if (!newest) return;
    // The line break before it parts it from the earlier readings in the
    // panel; what is copied has none.
    newestResult_ = result.trimmed();
    textIsHighlighted_ = true;
    if (!result.isEmpty())
        ocrTextView_->verticalScrollBar()->setValue(ocrTextView_->verticalScrollBar()->maximum());
    if (auto then = std::exchange(waitingForResult_, nullptr)) then(newestResult());
}

void OCRWindowController::clearHighlight() {
    waitingForResult_ = nullptr;
    if (!textIsHighlighted_) return;
    const QString all = ocrTextView_->toPlainText();
    ocrTextView_->clear();
    QTextCursor cursor(ocrTextView_->document());
    QTextCharFormat format;
    format.setForeground(earlierTextColor());
    cursor.insertText(all, format);
    ocrTextView_->verticalScrollBar()->setValue(ocrTextView_->verticalScrollBar()->maximum());
    textIsHighlighted_ = false;
    setCropBorder(false);
    setWindowTitle(xRayTitle);
    progressView_->hide();
}

void OCRWindowController::clear() {
    ocrTextView_->clear();
    newestResult_.clear();
    setWindowTitle(xRayTitle);
    progressView_->hide();
    ocrImageView_->setPixmap(QPixmap());
    setCropBorder(false);
}

void OCRWindowController::showProgress(int percent) {
    setWindowTitle(xRayTitle + QStringLiteral(" (%1%)").arg(percent));
    progressView_->show();
    progressView_->setValue(percent);
}

}  // namespace tavrinox
