#include "timeline/window/MnemixModeWindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>
#include <any>
#include <cstdio>
#include <map>

#include "common/NotificationCenter.h"

namespace tavrinox {

namespace {

// Opaque while the pointer is over it (transparent title bars hide their
// content otherwise); a press starts the window manager's move.
class TitleBar : public QWidget {
public:
    explicit TitleBar(QWidget* window) : QWidget(window) {
        setObjectName("titleBar");
        setAttribute(Qt::WA_Hover);
        hide();
    }

protected:
    void enterEvent(QEnterEvent*) override {
        opaque_ = true;
        update();
    }
    void leaveEvent(QEvent*) override {
        opaque_ = false;
        update();
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && window()->windowHandle())
            window()->windowHandle()->startSystemMove();
    }
    void paintEvent(QPaintEvent*) override {
        if (!opaque_) return;
        QPainter p(this);
        p.fillRect(rect(), QColor(44, 44, 48));
        p.setPen(QColor(255, 255, 255, 40));
        p.drawLine(rect().bottomLeft(), rect().bottomRight());
    }

private:
    bool opaque_ = false;
};

}  // namespace

MnemixModeWindow::MnemixModeWindow(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
    setMinimumSize(minimumWidth, minimumHeight);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::black);
    setPalette(palette);
    // Without a title bar the window manager still has to hand it the
    // keyboard when it is activated.
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_ShowWithoutActivating, false);
    // The standard full-screen and close commands, with F11 and Ctrl+W
    // whatever the desktop's key bindings say.
    const auto withKey = [](QKeySequence::StandardKey command, const QKeySequence& key) {
        QList<QKeySequence> keys = QKeySequence::keyBindings(command);
        if (!keys.contains(key)) keys << key;
        return keys;
    };
    auto* fullScreen = new QAction(this);
    fullScreen->setShortcuts(withKey(QKeySequence::FullScreen, QKeySequence(Qt::Key_F11)));
    connect(fullScreen, &QAction::triggered, this, [this] { toggleFullScreen(); });
    auto* close = new QAction(this);
    close->setShortcuts(withKey(QKeySequence::Close, QKeySequence(Qt::CTRL | Qt::Key_W)));
    connect(close, &QAction::triggered, this, [this] { this->close(); });
    addActions({fullScreen, close});
    titleBar_ = new TitleBar(this);
}

void MnemixModeWindow::setTitleBarShown(bool shown) {
    titleBar_->setGeometry(0, 0, width(), titleBarHeight);
    titleBar_->setVisible(shown);
    titleBar_->raise();
}

void MnemixModeWindow::closeEvent(QCloseEvent* event) {
    if (controller_ && !controller_->windowShouldClose()) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void MnemixModeWindow::setContentView(QWidget* view) {
    if (contentView_ == view) return;
    if (contentView_) contentView_->deleteLater();
    contentView_ = view;
    if (!view) return;
    view->setParent(this);
    view->setGeometry(rect());
    view->show();
    titleBar_->raise();
}

void MnemixModeWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (contentView_) contentView_->setGeometry(rect());
    titleBar_->setGeometry(0, 0, width(), titleBarHeight);
    titleBar_->raise();
}

void MnemixModeWindow::toggleFullScreen() {
    if (controller_) controller_->toggleFullscreen(false);
}

QString MnemixModeWindow::responderDescription(const QObject* responder) {
    if (!responder) return QStringLiteral("nil");
    QString text = QStringLiteral("<%1: 0x%2>")
                       .arg(QString::fromLatin1(responder->metaObject()->className()))
                       .arg(reinterpret_cast<quintptr>(responder), 0, 16);
    if (!responder->objectName().isEmpty()) text += QLatin1Char(' ') + responder->objectName();
    return text;
}

bool MnemixModeWindow::makeFirstResponder(QWidget* responder) {
    if (!responder && controller_) responder = controller_->responderView();
    if (!responder) return false;
    // Only a widget of this window that accepts the keyboard can take it.
    if (responder->window() != this || !responder->isEnabled() || responder->focusPolicy() == Qt::NoFocus)
        return false;
    responder->setFocus(Qt::OtherFocusReason);
    if (focusWidget() != responder) return false;
    mnemix::Notification notification{
        "firstResponderChanged",
        std::map<std::string, std::any>{{"object", static_cast<QObject*>(responder)}}};
    mnemix::NotificationCenter::defaultCenter().post(notification);
    std::printf("Give focus to: %s\n", responderDescription(responder).toUtf8().constData());
    std::fflush(stdout);
    return true;
}

void MnemixModeWindow::setKeepAbove(bool above) {
    // Changing the widget's flags would unmap it; the native window takes
    // the keep-above state while mapped.
    if (QWindow* handle = windowHandle()) {
        // The widget's flags follow, so a level set later reads the truth.
        overrideWindowFlags(above ? windowFlags() | Qt::WindowStaysOnTopHint
                                  : windowFlags() & ~Qt::WindowStaysOnTopHint);
        handle->setFlag(Qt::WindowStaysOnTopHint, above);
    } else
        setWindowFlag(Qt::WindowStaysOnTopHint, above);
}

void MnemixModeWindow::setFullScreenPresentation(bool fullScreen) {
    setKeepAbove(fullScreen);
    const Qt::WindowStates state = windowState();
    setWindowState(fullScreen ? (state | Qt::WindowFullScreen) : (state & ~Qt::WindowFullScreen));
}

}  // namespace tavrinox
