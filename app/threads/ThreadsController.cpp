#include "threads/ThreadsController.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include "config/AppConfig.h"
#include "threads/ThreadsViewController.h"
#include "ui/WindowHelpers.h"

namespace tavrinox {

namespace {

constexpr int threadsWindowWidth = 922, threadsWindowHeight = 468;

}  // namespace

ThreadsController& ThreadsController::shared() {
    // Never destroyed: its window must not outlive the application object.
    static ThreadsController& controller = *new ThreadsController;
    return controller;
}

ThreadsController::ThreadsController(Services services) : services_(std::move(services)) {
    if (!services_.developmentMode)
        services_.developmentMode = [] { return AppConfig::shared().mode() == AppConfig::Mode::development; };
    if (!services_.mainScreenFrame)
        services_.mainScreenFrame = []() -> std::optional<QRect> {
            if (auto* screen = QGuiApplication::primaryScreen()) return screen->geometry();
            return std::nullopt;
        };
}

ThreadsController::~ThreadsController() = default;

void ThreadsController::show() {
    if (!services_.developmentMode()) return;
    threadsIsVisible_ = true;
    if (!window_) {
        controller_ = std::make_shared<ThreadsViewController>(services_.panel, [this] { hide(); });
        controller_->viewDidLoad();
        // A floating utility panel without a frame: it stays above the
        // browser and leaves the app's other windows where they are.
        window_ = std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint);
        window_->setObjectName("threadsWindow");
        window_->setWindowTitle("TEMPORARY - THREADS");
        window_->setAttribute(Qt::WA_TranslucentBackground);
        auto* layout = new QVBoxLayout(window_.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(controller_->view());
        setWindowLevel(window_.get(), WindowLevel::floating);
        drawOpaqueShapeWithoutCompositor(
            window_.get(), [](const QSize& size) { return roundedRectRegion(size, 7); }, QColor(40, 38, 46));
    }
    if (const auto screen = services_.mainScreenFrame())
        window_->setGeometry(screen->x() + screen->width() / 2 - threadsWindowWidth / 2,
                             screen->y() + screen->height() / 2 - threadsWindowHeight / 2, threadsWindowWidth,
                             threadsWindowHeight);
    else
        window_->resize(threadsWindowWidth, threadsWindowHeight);
    const bool wasShown = window_->isVisible();
    if (!wasShown) controller_->viewWillAppear();
    window_->show();
    window_->raise();
    // Key, so that Return, Escape and a typed title reach it.
    window_->activateWindow();
    // Hidden and shown again within moments, the toolkit may still count
    // the window as the focused one (it defers a focus-out), and the
    // focus-in that follows then changes nothing: the widgets would stay
    // inactive and the title would never get the keyboard.
    if (QGuiApplication::focusWindow() == window_->windowHandle() &&
        QApplication::activeWindow() != window_.get())
        QApplication::setActiveWindow(window_.get());
    controller_->makeInitialFirstResponder();
    if (!wasShown) controller_->viewDidAppear();
}

void ThreadsController::hide() {
    threadsIsVisible_ = false;
    if (!window_ || !window_->isVisible()) return;
    controller_->viewWillDisappear();
    window_->hide();
}

}  // namespace tavrinox
