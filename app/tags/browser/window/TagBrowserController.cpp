#include "tags/browser/window/TagBrowserController.h"

#include <QApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>

#include "dock/DockModeManager.h"
#include "tags/browser/TagBrowserState.h"
#include "tags/browser/folders/TagBrowserView.h"
#include "tags/browser/window/TagBrowserContentView.h"
#include "tags/folders/FolderManager.h"
#include "ui/WindowHelpers.h"

namespace tavrinox {

namespace {

// Titled, closable and resizable; no minimise button.
class TagBrowserWindow : public ClosingWindow {
public:
    explicit TagBrowserWindow(std::function<void()> willClose)
        : ClosingWindow(std::move(willClose), Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                                  Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint) {
        setObjectName(QStringLiteral("tagBrowserWindow"));
        setWindowTitle(QString());
        setAutoFillBackground(true);
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, QColor(250, 250, 250));
        setPalette(palette);
    }
};

}  // namespace

TagBrowserController::TagBrowserController() : state_(std::make_unique<TagBrowserState>()) {}

TagBrowserController::~TagBrowserController() = default;

TagBrowserController& TagBrowserController::shared() {
    // Kept for the life of the process, like its state.
    static auto* controller = new TagBrowserController();
    return *controller;
}

void TagBrowserController::show() {
    shared().open();
}

QWidget* TagBrowserController::window() {
    return shared().window_;
}

TagBrowserState& TagBrowserController::browserState() {
    return *state_;
}

QSize TagBrowserController::windowSize(int screenWidth) {
    const int width = std::min(screenWidth - 200, 1440);
    return {width, static_cast<int>(width / 1.6)};
}

void TagBrowserController::open() {
    if (window_) {
        if (QScreen* screen = window_->screen())
            window_->move(screen->availableGeometry().center() - window_->rect().center());
        bringToFront();
        return;
    }
    auto* window = new TagBrowserWindow([this] { windowWillClose(); });
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* content = new TagBrowserContentView(browserState(), window);
    layout->addWidget(new TagBrowserView(FolderManager::shared(), browserState(), content, window));

    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    // Without a screen: the largest size.
    const QSize size = screen ? windowSize(screen->geometry().width()) : windowSize(1640);
    window->resize(size);
    if (screen)
        window->move(screen->availableGeometry().center() - QPoint(size.width() / 2, size.height() / 2));
    window_ = window;
    if (!keyMonitor_) {
        // Stays for the life of the process; it acts only on the window's keys.
        qApp->installEventFilter(this);
        keyMonitor_ = true;
    }
    window->show();
    window->raise();
    window->activateWindow();
    DockModeManager::shared().retain();
}

void TagBrowserController::bringToFront() {
    if (!window_) return;
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void TagBrowserController::windowWillClose() {
    window_ = nullptr;
    DockModeManager::shared().release();
}

bool TagBrowserController::eventFilter(QObject* watched, QEvent* event) {
    const bool press = event->type() == QEvent::KeyPress;
    if ((!press && event->type() != QEvent::ShortcutOverride) || !window_ ||
        QApplication::activeWindow() != window_)
        return QObject::eventFilter(watched, event);
    // A key reaches the filter once per object on its way up: act on its
    // first stop inside the window only.
    auto* target = qobject_cast<QWidget*>(watched);
    if (!target || target->window() != window_) return QObject::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    const Qt::KeyboardModifiers mods =
        key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const bool closeKey = key->key() == Qt::Key_W && mods == Qt::ControlModifier;
    const bool escape = key->key() == Qt::Key_Escape && mods == Qt::NoModifier;
    if (!closeKey && !escape) return QObject::eventFilter(watched, event);
    // Claimed at the shortcut stage too, so no shortcut of the window acts
    // on it first.
    key->accept();
    if (!press) return true;
    if (escape && state_->selectedIndex())
        state_->setSelectedIndex(std::nullopt);
    else
        window_->close();
    return true;
}

}  // namespace tavrinox
