#include "LogViewController.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <algorithm>
#include <fstream>
#include <mutex>
#include <vector>

#include "common/MainThread.h"
#include "framekit/FrameReaderResult.h"
#include "platform/LogFile.h"
#include "platform/UserDefaults.h"

namespace tavrinox {

namespace {

// The open viewers; the frame reader's hook fans out to all of them, so
// closing one leaves the others listening.
std::vector<LogViewController*>& viewers() {
    static std::vector<LogViewController*> open;
    return open;
}

void installSink() {
    mnemix::FrameReaderLog::setLogger([](const std::string& text) {
        mnemix::runOnMain([line = QString::fromStdString(text)] {
            for (auto* viewer : viewers()) viewer->append(line);
        });
    });
}

// The window's close button: the one way that clears `logWindowIsOpen`.
class LogWindow : public QWidget {
public:
    std::function<void()> onClose;

protected:
    void closeEvent(QCloseEvent* event) override {
        if (onClose) onClose();
        event->accept();
    }
};

// The rotating log's files, oldest first.
std::vector<std::filesystem::path> logFiles(const std::filesystem::path& current) {
    std::vector<std::filesystem::path> files;
    for (int i = 9; i >= 1; --i) {
        auto rotated = current;
        rotated += "." + std::to_string(i);
        if (std::filesystem::exists(rotated)) files.push_back(rotated);
    }
    if (std::filesystem::exists(current)) files.push_back(current);
    return files;
}

}  // namespace

QRectF LogViewController::frameOn(const QRectF& screen) {
    const QRectF inset = screen.adjusted(40, 40, -40, -40);
    return {inset.x(), inset.y(), inset.width(), inset.height() / 3.0};
}

int LogViewController::openViewerCount() {
    return static_cast<int>(viewers().size());
}

LogViewController* LogViewController::showLogViewerWindow(LogViewerServices services) {
    auto* controller = new LogViewController(std::move(services));
    auto* window = controller->window_.data();
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (screen) window->setGeometry(frameOn(QRectF(screen->geometry())).toRect());
    window->show();
    window->raise();
    window->activateWindow();
    viewers().push_back(controller);
    installSink();
    controller->services_.setLogWindowIsOpen(true);
    return controller;
}

LogViewController::LogViewController(LogViewerServices services) : services_(std::move(services)) {
    if (services_.logFile.empty()) services_.logFile = platform::defaultLogFilePath();
    if (!services_.setLogWindowIsOpen)
        services_.setLogWindowIsOpen = [](bool open) {
            platform::UserDefaults::standard().set("logWindowIsOpen", open);
        };
    if (!services_.chooseExportPath)
        services_.chooseExportPath = [this]() -> std::optional<QString> {
            const QString suggested =
                QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + "/Pilvar.log";
            const QString path = QFileDialog::getSaveFileName(window_, QStringLiteral("Export Log"), suggested);
            if (path.isEmpty()) return std::nullopt;
            return path;
        };
    auto* window = new LogWindow;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QStringLiteral("Log Viewer"));
    window->setObjectName(QStringLiteral("LogViewer"));
    window_ = window;
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    logView_ = new LogView(window);
    logView_->setObjectName(QStringLiteral("logView"));
    layout->addWidget(logView_);
    logView_->logsPopup()->addItems({liveLogTitle, fileLogTitle});
    exportButton_ = new QPushButton(QStringLiteral("Export Log"), logView_);
    exportButton_->setObjectName(QStringLiteral("exportButton"));
    exportButton_->setGeometry(8 + 2 * (80 + 8), 8, 90, 20);
    connect(logView_->clearButton(), &QPushButton::clicked, this, [this] { clear(); });
    connect(logView_->logsPopup(), &QComboBox::currentTextChanged, this, [this](const QString& title) {
        clear();
        showingFile_ = title == fileLogTitle;
        if (showingFile_) showLogFile();
    });
    connect(exportButton_, &QPushButton::clicked, this, [this] {
        if (const auto path = services_.chooseExportPath()) exportLog(*path);
    });
    window->onClose = [this] { services_.setLogWindowIsOpen(false); };
    connect(window, &QObject::destroyed, this, [this] { delete this; });
}

LogViewController::~LogViewController() {
    auto& open = viewers();
    open.erase(std::remove(open.begin(), open.end(), this), open.end());
    if (open.empty()) mnemix::FrameReaderLog::setLogger({});
}

void LogViewController::clear() {
    logView_->logTextView()->clear();
}

void LogViewController::append(const QString& line) {
    if (showingFile_) return;
    auto* text = logView_->logTextView();
    text->moveCursor(QTextCursor::End);
    text->insertPlainText(line + "\n");
    text->verticalScrollBar()->setValue(text->verticalScrollBar()->maximum());
}

void LogViewController::showLogFile() {
    auto* text = logView_->logTextView();
    for (const auto& file : logFiles(services_.logFile)) {
        QFile in(QString::fromStdString(file.string()));
        if (!in.open(QIODevice::ReadOnly)) continue;
        QString content = QString::fromUtf8(in.readAll());
        // Each file ends with its last line's break; the view adds its own.
        if (content.endsWith('\n')) content.chop(1);
        text->appendPlainText(content);
    }
    text->verticalScrollBar()->setValue(text->verticalScrollBar()->maximum());
}

bool LogViewController::exportLog(const QString& path) const {
    std::ofstream out(path.toStdString(), std::ios::binary | std::ios::trunc);
    if (!out) {
        qWarning("Export Log: cannot write %s", qPrintable(path));
        return false;
    }
    for (const auto& file : logFiles(services_.logFile)) {
        std::ifstream in(file, std::ios::binary);
        if (in.peek() != std::ifstream::traits_type::eof()) out << in.rdbuf();
    }
    out.flush();
    if (!out) qWarning("Export Log: writing %s failed", qPrintable(path));
    return static_cast<bool>(out);
}

}  // namespace tavrinox
