#include "timeline/window/MnemixModeWindow.h"

#include <QWindow>
#include <any>
#include <cstdio>
#include <map>

#include "common/NotificationCenter.h"

namespace tavrinox {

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
}

void MnemixModeWindow::setContentView(QWidget* view) {
    if (contentView_ == view) return;
    if (contentView_) contentView_->deleteLater();
    contentView_ = view;
    if (!view) return;
    view->setParent(this);
    view->setGeometry(rect());
    view->show();
}

void MnemixModeWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (contentView_) contentView_->setGeometry(rect());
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
    if (QWindow* handle = windowHandle())
        handle->setFlag(Qt::WindowStaysOnTopHint, above);
    else
        setWindowFlag(Qt::WindowStaysOnTopHint, above);
}

void MnemixModeWindow::setFullScreenPresentation(bool fullScreen) {
    setKeepAbove(fullScreen);
    const Qt::WindowStates state = windowState();
    setWindowState(fullScreen ? (state | Qt::WindowFullScreen) : (state & ~Qt::WindowFullScreen));
}

}  // namespace tavrinox
