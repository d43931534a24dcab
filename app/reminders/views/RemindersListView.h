#pragma once

#include <QWidget>

#include "reminders/RemindersViewModel.h"
#include "reminders/views/RemindersView.h"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace tavrinox {

// One reminder of the list: its application, notes and tab count, address
// and title, and the thumbnail of its moment when the frame is readable.
class RemindersListItemView : public QWidget {
public:
    // The thumbnail comes from the model's frame images when it is readable.
    RemindersListItemView(const Reminder& reminder, RemindersViewModel& model, QWidget* parent = nullptr);

    // Runs on a single click.
    std::function<void()> onClick;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void showThumbnail(const QImage& image);

    Reminder reminder_;
    QLabel* thumbnail_;
    bool hover_ = false;
};

// All reminders grouped by due day, under a header whose chips choose all
// of them or those due by today. Reloads the reminders when it is made.
class RemindersListView : public QWidget {
public:
    RemindersListView(RemindersViewModel& model, RemindersViewHost host, QWidget* parent = nullptr);

private:
    void rebuild();

    RemindersViewModel& model_;
    RemindersViewHost host_;
    QLabel* all_;
    QLabel* dueNow_;
    QLabel* empty_;
    QScrollArea* scroll_;
};

}  // namespace tavrinox
