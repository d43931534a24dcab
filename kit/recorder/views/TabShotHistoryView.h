#pragma once

#include <QWidget>

class QPushButton;
class QVBoxLayout;

namespace mnemix {

class TabShotHistoryViewModel;

// The "TabShots" pane: a Start/Stop button over one entry per browser tab,
// "w:<session> t:<tab>" in bold above a row of that tab's shots (200 x 150
// each, with its date).
class TabShotHistoryView : public QWidget {
    Q_OBJECT

public:
    explicit TabShotHistoryView(TabShotHistoryViewModel& tabShotHistory, QWidget* parent = nullptr);

    QPushButton* button() const { return button_; }

private:
    void rebuild();

    TabShotHistoryViewModel& tabShotHistory_;
    QPushButton* button_;
    QVBoxLayout* list_;
};

}  // namespace mnemix
