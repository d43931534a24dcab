#include "common/views/WindowFrames.h"

#include <QDir>
#include <QEvent>
#include <QSettings>
#include <QUrl>

namespace mnemix {

namespace {

QString framesFile() {
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty()) state = QDir::homePath() + "/.local/state";
    return state + "/Pilvar/WindowFrames.ini";
}

// Titles may hold '/' and '\', which QSettings reads as group separators.
QString frameKey(const QString& name) {
    return "frames/" + QString::fromLatin1(QUrl::toPercentEncoding(name));
}

}  // namespace

bool restoreWindowFrame(QWidget* window, const QString& name) {
    if (name.isEmpty()) return false;
    QSettings settings(framesFile(), QSettings::IniFormat);
    const QByteArray frame = settings.value(frameKey(name)).toByteArray();
    return !frame.isEmpty() && window->restoreGeometry(frame);
}

void saveWindowFrame(const QWidget* window, const QString& name) {
    if (name.isEmpty()) return;
    QSettings settings(framesFile(), QSettings::IniFormat);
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
