#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "common/Debouncer.h"

namespace mnemix {

// Window frames remembered under a name across runs, kept in
// $XDG_STATE_HOME/Pilvar/WindowFrames.ini (window geometry is state, not a
// user default).
bool restoreWindowFrame(QWidget* window, const QString& name);
void saveWindowFrame(const QWidget* window, const QString& name);

// Saves a window's frame under `name` whenever the user moves or resizes it
// (once things settle) and when it is hidden. Held by the window.
class FrameAutosaver : public QObject {
public:
    FrameAutosaver(QWidget* window, QString name);

    const QString& name() const { return name_; }
    void saveNow();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> window_;
    QString name_;
    Debouncer settle_;
};

}  // namespace mnemix
