#include "tags/support/ScreenOverlay.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include "platform/x11/Displays.h"

namespace tavrinox {

QRect mainScreenGeometry() {
    if (auto main = platform::mainScreen()) return main->rootGeometry;
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry() : QRect(0, 0, 800, 600);
}

QImage grabMainScreen() {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->grabWindow(0).toImage() : QImage();
}

void grabKeyboardWhenShown(QWidget* window) {
    QTimer::singleShot(0, window, [window] {
        if (window->windowHandle()) window->windowHandle()->setKeyboardGrabEnabled(true);
    });
}

QMetaObject::Connection whenAppResignsActive(QObject* context, std::function<void()> then) {
    return QObject::connect(qApp, &QGuiApplication::applicationStateChanged, context,
                            [context, then = std::move(then)](Qt::ApplicationState s) {
                                if (s == Qt::ApplicationActive) return;
                                QTimer::singleShot(100, context, [then] {
                                    if (QGuiApplication::applicationState() != Qt::ApplicationActive) then();
                                });
                            });
}

QRectF flippedRect(const QRectF& rect, double viewHeight) {
    return QRectF(rect.x(), viewHeight - rect.y() - rect.height(), rect.width(), rect.height());
}

}  // namespace tavrinox
