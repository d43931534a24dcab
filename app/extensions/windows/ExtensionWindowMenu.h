#pragma once

#include <QMenu>
#include <QObject>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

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

// Uploads a call's share page and answers its link, or an error text.
using CallSharer = std::function<void(const mnemix::Call&,
                                      std::function<void(std::optional<QUrl> link, std::string error)>)>;
// Shares the call (absent `share`: as a failed upload): the link goes on the
// clipboard with "Link Copied!" for 5 s; a failure shows "Call share failed"
// for 5 s and goes to the crash reporter. Main thread.
void shareCallCopyingLink(const mnemix::Call& call, const CallSharer& share,
                          const std::function<void(const QString& text, double seconds)>& showStatus);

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
