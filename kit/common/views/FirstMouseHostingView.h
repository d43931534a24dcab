#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>

namespace mnemix {

// Hosts a content widget, filling it. The first click into an inactive window
// acts on the content at once: X11 passes that click through to the client,
// and nothing here swallows it.
class FirstMouseHostingView : public QWidget {
public:
    explicit FirstMouseHostingView(std::unique_ptr<QWidget> rootView, QWidget* parent = nullptr);

    QWidget* rootView() const { return rootView_; }
    bool acceptsFirstMouse() const { return true; }

private:
    QPointer<QWidget> rootView_;
};

// Keeps a content widget until its view is wanted, then hosts it in a
// FirstMouseHostingView. The controller owns that view while nothing else
// has taken it as a child.
class FirstMouseHostingController {
public:
    explicit FirstMouseHostingController(std::unique_ptr<QWidget> rootView);
    ~FirstMouseHostingController();
    FirstMouseHostingController(const FirstMouseHostingController&) = delete;
    FirstMouseHostingController& operator=(const FirstMouseHostingController&) = delete;

    QWidget* rootView() const { return rootViewRef_; }
    bool isViewLoaded() const { return view_ != nullptr; }
    void loadView();
    // Loads the view on first use.
    FirstMouseHostingView* view();

private:
    std::unique_ptr<QWidget> rootView_;  // until the view is loaded
    QPointer<QWidget> rootViewRef_;
    std::unique_ptr<FirstMouseHostingView> view_;
};

}  // namespace mnemix
