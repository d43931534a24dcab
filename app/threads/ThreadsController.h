#pragma once

#include <QRect>
#include <functional>
#include <memory>
#include <optional>

#include "threads/ThreadsPanelModel.h"

class QWidget;

namespace tavrinox {

class ThreadsViewController;

// Owns the browser threads window, "TEMPORARY - THREADS", a floating panel
// made at the first show and kept (its cards and selection survive hiding),
// and shows or hides it. It opens only in development mode. Main thread.
class ThreadsController {
public:
    struct Services {
        ThreadsPanelServices panel;
        // AppConfig::shared() is in development mode.
        std::function<bool()> developmentMode;
        // The primary screen's geometry; none without a screen.
        std::function<std::optional<QRect>()> mainScreenFrame;
    };

    static ThreadsController& shared();
    explicit ThreadsController(Services services = {});
    ~ThreadsController();
    ThreadsController(const ThreadsController&) = delete;
    ThreadsController& operator=(const ThreadsController&) = delete;

    bool threadsIsVisible() const { return threadsIsVisible_; }
    // Nothing outside development mode; else 922 by 468 in the middle of
    // the main screen, the cards of the focused browser window all picked.
    void show();
    // Orders the window out (it is never closed).
    void hide();

private:
    Services services_;
    bool threadsIsVisible_ = false;
    std::shared_ptr<ThreadsViewController> controller_;
    std::unique_ptr<QWidget> window_;
};

}  // namespace tavrinox
