#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

namespace mnemix {

// A window hosting one content widget that exists at most once per title.
// A process-wide registry, touched only on the main thread, holds each open
// window under its title; close() hides the window, drops the entry (which
// ends the window) and calls onClose. The window's frame is remembered under
// its title.
class HostedViewWindow : public QWidget {
public:
    // With a window registered under `title`, brings that one to the front
    // and returns it; `view`, the size and `onClose` are then unused.
    // Otherwise makes a resizable titled window of width × height centred on
    // the screen (or at the frame remembered for the title), hosting `view`.
    // The result stays valid until close() ends it; keep it in a QPointer.
    // Off the main thread it logs and returns null.
    static HostedViewWindow* create(std::unique_ptr<QWidget> view, const QString& title, int width,
                                    int height, std::function<void()> onClose);

    // The window registered under `title`, or null.
    static HostedViewWindow* registered(const QString& title);

    // Hides the window, removes the registry entry under its current title
    // (only when that entry is this window) and calls onClose. The window
    // is deleted once control returns to the event loop, unless its title
    // changed since create() and the old entry still holds it.
    void close();

    const QString& frameAutosaveName() const { return frameAutosaveName_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    HostedViewWindow();
    void bringToFront();

    std::function<void()> onClose_ = [] {};
    QString frameAutosaveName_;
};

}  // namespace mnemix
