#include "common/views/HostedViewAppRun.h"

#include <QApplication>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "common/views/WindowFrames.h"
#include "common/views/WindowStyle.h"

namespace mnemix {

namespace {
const QString mainWindowName = QStringLiteral("Main Window");
}

AppDelegate::AppDelegate(std::unique_ptr<QWidget> contentView, const QRect& windowRect)
    : contentView_(std::move(contentView)), contentViewRef_(contentView_.get()), windowRect_(windowRect) {}

AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationDidFinishLaunching() {
    if (window_) return;
    window_ = std::make_unique<QWidget>(nullptr, windowFlagsFor(WindowStyleMask{WindowStyleMask::standard}));
    window_->setGeometry(windowRect_);
    if (auto* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), window_->size());
        frame.moveCenter(screen->availableGeometry().center());
        window_->move(frame.topLeft());
    }
    restoreWindowFrame(window_.get(), mainWindowName);
    new FrameAutosaver(window_.get(), mainWindowName);

    // The window's only child, filling it.
    auto* hosting = new QWidget(window_.get());
    auto* windowLayout = new QVBoxLayout(window_.get());
    windowLayout->setContentsMargins(0, 0, 0, 0);
    windowLayout->addWidget(hosting);
    auto* hostingLayout = new QVBoxLayout(hosting);
    hostingLayout->setContentsMargins(0, 0, 0, 0);
    if (contentView_) hostingLayout->addWidget(contentView_.release());
    hostingView_ = hosting;

    window_->show();
    window_->raise();
    window_->activateWindow();
}

int HostedViewAppRun(const QRect& windowRect, const std::function<std::unique_ptr<QWidget>()>& view) {
    static int argc = 1;
    static char name[] = "Pilvar";
    static char* argv[] = {name, nullptr};
    std::unique_ptr<QApplication> ownApp;
    if (!QCoreApplication::instance()) ownApp = std::make_unique<QApplication>(argc, argv);

    AppDelegate delegate(view ? view() : nullptr, windowRect);
    // X11 has no application-wide menu bar and no Dock, so there is no main
    // menu or activation policy to set here.
    // Bound to a local, so a launch still pending when the loop ends is dropped.
    QObject launching;
    QTimer::singleShot(0, &launching, [&delegate] { delegate.applicationDidFinishLaunching(); });
    return QApplication::exec();
}

}  // namespace mnemix
