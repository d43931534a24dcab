#include "common/views/WindowFrames.h"

#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QUrl>
#include <optional>

namespace mnemix {

namespace {

// Far above what the frames of the app's windows take: a settings file's bound.
constexpr qint64 maxFramesFileBytes = 4 * 1024 * 1024;

// The file, set aside first (like a settings file too large to read) when
// it is far larger than frames grow: it is read whole at every window's
// opening. None while such a file cannot be set aside: it is never read.
std::optional<QString> framesFile() {
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty()) state = QDir::homePath() + "/.local/state";
    const QString file = state + "/Pilvar/WindowFrames.ini";
    const QFileInfo info(file);
    if (info.isFile() && info.size() > maxFramesFileBytes) {
        const QString stamp =
            QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss.zzz'Z'"));
        QString target = file + ".corrupt-" + stamp;
        for (int n = 1; QFileInfo::exists(target); ++n)
            target = file + ".corrupt-" + stamp + "-" + QString::number(n);
        if (!QFile::rename(file, target)) {
            qWarning(
                "The window frames file %s is too large (over %lld bytes) and cannot be moved aside; "
                "window frames are not kept",
                qPrintable(file), maxFramesFileBytes);
            return std::nullopt;
        }
        qWarning(
            "The window frames file %s is too large (over %lld bytes); kept it as %s and started it empty",
            qPrintable(file), maxFramesFileBytes, qPrintable(target));
    }
    return file;
}

// Titles may hold '/' and '\', which QSettings reads as group separators.
QString frameKey(const QString& name) {
    return "frames/" + QString::fromLatin1(QUrl::toPercentEncoding(name));
}

}  // namespace

bool restoreWindowFrame(QWidget* window, const QString& name) {
    const auto file = framesFile();
    if (name.isEmpty() || !file) return false;
    QSettings settings(*file, QSettings::IniFormat);
    const QByteArray frame = settings.value(frameKey(name)).toByteArray();
    return !frame.isEmpty() && window->restoreGeometry(frame);
}

void saveWindowFrame(const QWidget* window, const QString& name) {
    const auto file = framesFile();
    if (name.isEmpty() || !file) return;
    QSettings settings(*file, QSettings::IniFormat);
    settings.setValue(frameKey(name), window->saveGeometry());
}

FrameAutosaver::FrameAutosaver(QWidget* window, QString name)
    : QObject(window), window_(window), name_(std::move(name)), settle_(0.5, [this] { saveNow(); }) {
    window->installEventFilter(this);
}

void FrameAutosaver::saveNow() {
    if (window_ && window_->isVisible()) saveWindowFrame(window_, name_);
}

bool FrameAutosaver::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_) {
        switch (event->type()) {
            case QEvent::Move:
            case QEvent::Resize:
                if (window_->isVisible()) settle_.call();
                break;
            case QEvent::Hide:
                // Still reports its frame here, and a debounced save would find it hidden.
                saveWindowFrame(window_, name_);
                break;
            default:
                break;
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace mnemix
