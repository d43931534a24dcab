#pragma once

#include <QWidget>

class QPushButton;
class QVBoxLayout;

namespace mnemix {

class ScreenRecorderViewModel;

// The "ScreenShots" pane: a Start/Stop button over the model's shots, each
// its picture (at most 400 wide) above its date.
class ScreenRecorderView : public QWidget {
    Q_OBJECT

public:
    explicit ScreenRecorderView(ScreenRecorderViewModel& screenRecorder, QWidget* parent = nullptr);

    QPushButton* button() const { return button_; }

private:
    void rebuild();

    ScreenRecorderViewModel& screenRecorder_;
    QPushButton* button_;
    QVBoxLayout* list_;
};

}  // namespace mnemix
