#pragma once

#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace tavrinox::edgedb {

class EdgeDB;

// The local EdgeDB's maintenance window: its state, the one next step, a
// needed migration or call sync, the paths and the tool's output. It keeps
// nothing of its own and redraws on every change of the controller. Its
// parts are named ("status", "action", "notice", "noticeButton",
// "serverPath", "clear", "output") for whoever reads the window.
class EdgeDBView : public QWidget {
public:
    explicit EdgeDBView(EdgeDB& db, QWidget* parent = nullptr);

private:
    void refresh();
    void act();
    void fixNotice();

    EdgeDB& db_;
    QLabel* status_;
    QPushButton* action_;
    QWidget* noticeRow_;
    QLabel* notice_;
    QPushButton* noticeButton_;
    QLabel* source_;
    QLabel* cliPath_;
    QLabel* serverPath_;
    QPushButton* clear_;
    QPlainTextEdit* output_;
};

}  // namespace tavrinox::edgedb
