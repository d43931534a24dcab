#pragma once

#include <QMenu>
#include <QObject>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "extensions/windows/CallSharing.h"

namespace mnemix {
class Call;
}

namespace tavrinox::extensions {

class ExtensionWindows;

// The menu behind a window's menu button, built once for the window: the
// "Always on Top" switch of a tagged window, the extension's functions
// (settings, standalone, call, frame), "Show native UI" for the call-UI
// extension, and the call actions in its "main" window.
QMenu* buildWindowMenu(ExtensionWindows& windows, std::int64_t windowID);

// Menus have no alternate items: while Alt is held the watched item shows
// the alternate's text and runs its action instead.
class AlternateItem : public QObject {
    Q_OBJECT
public:
    AlternateItem(QMenu& menu, QAction& item, QString alternateText, std::function<void()> alternate);
    bool showsAlternate() const { return alternate_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void show(bool alternate);

    QAction& item_;
    QString text_;
    QString alternateText_;
    std::function<void()> alternateAction_;
    bool alternate_ = false;
};

}  // namespace tavrinox::extensions
