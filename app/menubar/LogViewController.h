#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>

#include "ui/LogView.h"

class QPushButton;

namespace tavrinox {

struct LogViewerServices {
    // The app's rotating log; default the log file's place.
    std::filesystem::path logFile;
    // Asks where "Export Log" writes; none when the user cancelled.
    // Default: a save dialog.
    std::function<std::optional<QString>()> chooseExportPath;
    // Default: the app's settings domain.
    std::function<void(bool open)> setLogWindowIsOpen;
};

// The "Log Viewer" window: the frame reader's lines live, or the app's
// rotating log, with "Clear" and "Export Log". Main thread only; each open
// makes another window, and every open window receives the lines.
class LogViewController : public QObject {
public:
    static inline const QString liveLogTitle = QStringLiteral("Frame Reader");
    static inline const QString fileLogTitle = QStringLiteral("Pilvar.log");

    // Makes and shows a viewer; it deletes itself when its window closes.
    static LogViewController* showLogViewerWindow(LogViewerServices services = {});

    QWidget* window() const { return window_; }

    void clear();
    // Appends one line and scrolls to the end.
    void append(const QString& line);
    // Shows the rotating log's files, oldest first.
    void showLogFile();
    // Writes the rotating log, oldest file first, to `path`; false with the
    // reason logged when it cannot.
    bool exportLog(const QString& path) const;

    // The window's frame on a screen: inset 40, a third of the height.
    static QRectF frameOn(const QRectF& screen);

    // Lines reach every open viewer; installed while one is open.
    static int openViewerCount();

private:
    explicit LogViewController(LogViewerServices services);
    ~LogViewController() override;

    LogViewerServices services_;
    QPointer<QWidget> window_;
    LogView* logView_ = nullptr;
    QPushButton* exportButton_ = nullptr;
    bool showingFile_ = false;
};

}  // namespace tavrinox
