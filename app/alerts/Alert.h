#pragma once

#include <QPointer>
#include <QPropertyAnimation>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QObject;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace platform {
class GlobalInputMonitor;
}

namespace tavrinox {

// The view's way to ask for its panel to be closed at once.
class AlertViewDelegate {
public:
    virtual ~AlertViewDelegate() = default;
    virtual void alertViewRequestsClose() = 0;
};

class AlertView;

// The app's floating message panel: title, informational text, an optional
// checkbox and a row of buttons. It floats above other windows, closes on
// Escape (in this app or any other), optionally on a click outside it, and
// can close itself after a time. Main thread only.
//
// Make it with std::make_shared: once shown, the alert keeps itself alive
// until it closes, so a caller may drop its reference right after show().
class Alert : public AlertViewDelegate, public std::enable_shared_from_this<Alert> {
public:
    struct Button {
        std::string title;
        // Whether a click closes the panel after the action.
        bool dismissesAlert = true;
        // "\r" for Return, or "" for no key.
        std::string keyEquivalent;
        // Called with whether the checkbox is on.
        std::function<void(bool checkboxOn)> action;
    };

    // Builds the panel without showing it. Empty texts are hidden; no
    // checkbox without a checkbox title; no button row without buttons.
    Alert(const std::string& title, const std::string& info, const std::optional<std::string>& checkboxTitle,
          std::vector<Button> buttons, bool dismissOnClickOutside);
    ~Alert() override;
    Alert(const Alert&) = delete;
    Alert& operator=(const Alert&) = delete;

    // Shows the panel at once; closes it at once after `hideAfter` seconds,
    // never when absent.
    void show(std::optional<double> hideAfter = std::nullopt);
    // Shows the panel fading in over `duration`; after `hideAfter` seconds,
    // when given, fades it out over the same duration.
    void fadeIn(std::optional<double> hideAfter, double duration);
    // Fades the panel out over `duration` and removes it.
    void fadeOut(double duration);
    // Removes the panel at once.
    void dismiss();
    void close(double duration, bool immediately);

    // The panel's window (for tests and placement); owned by the alert.
    QWidget* window() const { return window_; }
    AlertView* view() const { return view_; }
    bool isShown() const;

    // Whether each monitor is installed.
    bool hasGlobalKeyObserver() const { return globalKeyObserver_ != nullptr; }
    bool hasLocalKeyObserver() const { return localKeyObserver_ != nullptr; }
    bool hasMouseClickMonitor() const { return mouseClickMonitor_ != nullptr; }
    bool hasHideTimer() const { return hideTimer_ != nullptr; }

    void alertViewRequestsClose() override;

private:
    void installKeyMonitors();
    void installClickMonitor();
    void present(double opacity);
    void fitToContent();
    void animateOpacity(double to, double duration);
    void startHideTimer(std::optional<double> seconds, std::function<void()> fire);
    void removeMonitors();

    // Monitors, timers and the window may be removed from inside their own
    // handlers (a button's click, Escape, the timer): they go after the
    // handler returns.
    struct LaterDeleter {
        void operator()(QObject* object) const;
    };
    struct MonitorDeleter {
        void operator()(platform::GlobalInputMonitor* monitor) const;
    };

    QWidget* window_ = nullptr;
    AlertView* view_ = nullptr;  // child of window_
    std::unique_ptr<platform::GlobalInputMonitor, MonitorDeleter> globalKeyObserver_;
    std::unique_ptr<QObject, LaterDeleter> localKeyObserver_;
    std::unique_ptr<platform::GlobalInputMonitor, MonitorDeleter> mouseClickMonitor_;
    std::unique_ptr<QTimer, LaterDeleter> hideTimer_;
    QPointer<QPropertyAnimation> fade_;
    bool dismissOnClickOutside_ = false;
    // Held while the panel is shown, as the monitors hold it.
    std::shared_ptr<Alert> self_;
};

// The panel's content.
class AlertView : public QWidget {
public:
    AlertView(const std::string& title, const std::string& info, const std::vector<Alert::Button>& buttons,
              const std::optional<std::string>& checkboxTitle);

    AlertViewDelegate* delegate = nullptr;

    QLabel* titleLabel() const { return titleLabel_; }
    QLabel* infoLabel() const { return infoLabel_; }

    // The target of every button: `tag` is the button's place in the list.
    void buttonClicked(int tag);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QVBoxLayout* stackView_ = nullptr;
    QLabel* titleLabel_ = nullptr;
    QLabel* infoLabel_ = nullptr;
    QCheckBox* checkbox_ = nullptr;
    QWidget* buttonStack_ = nullptr;
    std::vector<Alert::Button> buttons_;
    std::vector<QPushButton*> nsButtons_;
    QPoint dragOffset_;
};

}  // namespace tavrinox
