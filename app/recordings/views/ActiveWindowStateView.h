#pragma once

#include <QLabel>
#include <QWidget>
#include <functional>

#include "history/ActiveWindow.h"

class QVBoxLayout;

namespace mnemix {
class FrameReader;
}

namespace tavrinox {

class ActiveWindowState;
class ScreenShotDummy;

// One window's attributes: icon and order on the left; title, id, bundle
// id and bounds, the group message when there is one, and the first and
// last seen dates on the right.
class ActiveWindowView : public QWidget {
public:
    explicit ActiveWindowView(const mnemix::ActiveWindow& window, QWidget* parent = nullptr);
};

// The windows of the shown frame with their actions, and below them the
// picture `shot` holds. Redraws when the state or the shot changes.
class ActiveWindowStateView : public QWidget {
public:
    ActiveWindowStateView(ActiveWindowState& state, ScreenShotDummy& shot, mnemix::FrameReader* frameReader,
                          std::function<void(const mnemix::ActiveWindow&)> reloadSegments,
                          QWidget* parent = nullptr);

private:
    void rebuild();
    void showImage();
    QWidget* actionLine(const mnemix::ActiveWindow& window);

    ActiveWindowState& state_;
    ScreenShotDummy& shot_;
    mnemix::FrameReader* frameReader_;
    std::function<void(const mnemix::ActiveWindow&)> reloadSegments_;
    QVBoxLayout* rows_;
    QLabel* image_;
    QString shownSignature_;
};

}  // namespace tavrinox
