#pragma once

#include <QWidget>

class QComboBox;
class QPlainTextEdit;
class QPushButton;

namespace tavrinox {

// The log window's view: a Clear button and a pop-up of logs along the top,
// a scrolling fixed-pitch text below, 8 points apart and from the edges.
// The owner fills the pop-up, wires the Clear button and appends text;
// nothing is wired here.
class LogView : public QWidget {
public:
    explicit LogView(QWidget* parent = nullptr);

    // The text view scrolls itself: it is also the scroll view.
    QPlainTextEdit* logTextView() const { return logTextView_; }
    QComboBox* logsPopup() const { return logsPopup_; }
    QPushButton* clearButton() const { return clearButton_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QPlainTextEdit* logTextView_;
    QComboBox* logsPopup_;
    QPushButton* clearButton_;
};

}  // namespace tavrinox
